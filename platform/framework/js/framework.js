// The JavaScript side of the framework's modules: requireNativeModule and
// each module's addListener. Returns the entry point for module events.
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

  Object.defineProperty(global, 'requireNativeModule', { value: requireNativeModule, writable: true, configurable: true });
  // Every module of the framework, by name.
  Object.defineProperty(global, 'FrameworkModules', { value: modules, writable: true, configurable: true });
  return { dispatchEvent };
})
