// The JavaScript side of the framework's modules: requireNativeModule, each
// module's addListener, and createNativeView for the modules' view types.
// Returns the entry points for module events and view events.
(function (global, native) {
  'use strict';

  // moduleName -> eventName -> listeners, in the order they subscribed.
  const listeners = new Map();

  function listenersOf(moduleName, eventName) {
    let byEvent = listeners.get(moduleName);
    if (!byEvent) {
      byEvent = new Map();
      listeners.set(moduleName, byEvent);
    }
    let list = byEvent.get(eventName);
    if (!list) {
      list = [];
      byEvent.set(eventName, list);
    }
    return list;
  }

  for (const [name, module] of Object.entries(native.modules)) {
    const declared = native.events[name];
    Object.defineProperty(module, 'addListener', {
      enumerable: false,
      value(eventName, listener) {
        if (typeof eventName !== 'string') throw new TypeError('The event name must be a string');
        if (typeof listener !== 'function') throw new TypeError('The listener must be a function');
        if (!declared.includes(eventName)) {
          throw new TypeError(`${name} has no event "${eventName}"; its events are: ${declared.join(', ') || 'none'}`);
        }
        const list = listenersOf(name, eventName);
        const entry = { listener, removed: false };
        list.push(entry);
        native.changeListeners(name, eventName, 1);
        return {
          remove() {
            if (entry.removed) return;
            entry.removed = true;
            list.splice(list.indexOf(entry), 1);
            native.changeListeners(name, eventName, -1);
          },
        };
      },
    });
    Object.freeze(module);
  }

  function dispatchEvent(moduleName, eventName, body) {
    const byEvent = listeners.get(moduleName);
    const list = byEvent && byEvent.get(eventName);
    if (!list) return;
    for (const entry of list.slice()) {
      if (entry.removed) continue;
      try {
        entry.listener(body);
      } catch (error) {
        // One failing listener is reported and does not keep the event from the others.
        queueMicrotask(() => { throw error; });
      }
    }
  }

  const modules = Object.freeze(Object.assign(Object.create(null), native.modules));

  function requireNativeModule(name) {
    const module = modules[name];
    if (!module) throw new Error(`Cannot find native module '${name}'`);
    return module;
  }

  // tag -> eventName -> listeners, for the views JavaScript has not removed.
  const viewListeners = new Map();
  let nextTag = 1;

  // Makes a native view of a module's view type in the root view:
  //   const view = createNativeView('Type', { frame: { x, y, width, height }, props: {...}, onEvent(body) {...} });
  // Without a frame the view fills the root view. The view's functions are
  // methods of the result that return promises.
  function createNativeView(typeName, options = {}) {
    const type = native.viewTypes[typeName];
    if (!type) {
      const known = Object.keys(native.viewTypes);
      throw new TypeError(`There is no native view type '${typeName}'; the view types are: ${known.join(', ') || 'none'}`);
    }
    if (options === null || typeof options !== 'object') throw new TypeError('The options must be an object');
    const { frame = null, props = {}, ...handlers } = options;
    const listenersByEvent = new Map(type.events.map((name) => [name, []]));
    function addListener(eventName, listener) {
      const list = listenersByEvent.get(eventName);
      if (!list) throw new TypeError(`${typeName} has no event "${eventName}"; its events are: ${type.events.join(', ') || 'none'}`);
      if (typeof listener !== 'function') throw new TypeError('The listener must be a function');
      const entry = { listener };
      list.push(entry);
      return { remove() { const i = list.indexOf(entry); if (i >= 0) list.splice(i, 1); } };
    }
    for (const [name, listener] of Object.entries(handlers)) {
      if (!listenersByEvent.has(name)) throw new TypeError(`${typeName} has no option or event "${name}"`);
      if (typeof listener !== 'function') throw new TypeError(`The listener ${name} must be a function`);
    }
    const tag = nextTag++;
    native.createView(typeName, tag, frame, props);
    for (const [name, listener] of Object.entries(handlers)) addListener(name, listener);
    viewListeners.set(tag, listenersByEvent);

    const view = {
      tag,
      type: typeName,
      setProps(changed) { native.setViewProps(tag, changed); },
      addListener,
      remove() {
        viewListeners.delete(tag);
        native.removeView(tag);
      },
    };
    for (const name of type.functions) {
      view[name] = (...args) => native.callViewFunction(tag, name, args);
    }
    return Object.freeze(view);
  }

  function dispatchViewEvent(tag, eventName, body) {
    const byEvent = viewListeners.get(tag);
    const list = byEvent && byEvent.get(eventName);
    if (!list) return;
    for (const entry of list.slice()) {
      try {
        entry.listener(body);
      } catch (error) {
        queueMicrotask(() => { throw error; });
      }
    }
  }

  Object.defineProperty(global, 'requireNativeModule', { value: requireNativeModule, writable: true, configurable: true });
  Object.defineProperty(global, 'createNativeView', { value: createNativeView, writable: true, configurable: true });
  // Every module of the framework, by name.
  Object.defineProperty(global, 'FrameworkModules', { value: modules, writable: true, configurable: true });
  return { dispatchEvent, dispatchViewEvent };
})
