// The host's JavaScript side of bridge modules: NativeEventEmitter,
// AppRegistry, DeviceEventEmitter and Linking. Returns the entry points the host calls.
(function (global) {
  'use strict';

  const moduleNameKey = Symbol('moduleName');
  for (const [name, module] of Object.entries(global.NativeModules)) {
    Object.defineProperty(module, moduleNameKey, { value: name });
  }

  // moduleName -> eventName -> listeners, in the order they subscribed.
  const listeners = new Map();

  function listenersOf(moduleName, eventName, create) {
    let byEvent = listeners.get(moduleName);
    if (!byEvent) {
      if (!create) return undefined;
      byEvent = new Map();
      listeners.set(moduleName, byEvent);
    }
    let list = byEvent.get(eventName);
    if (!list && create) {
      list = [];
      byEvent.set(eventName, list);
    }
    return list;
  }

  function dispatchEvent(moduleName, eventName, body) {
    const list = listenersOf(moduleName, eventName, false);
    if (!list) return;
    for (const entry of list.slice()) {
      if (entry.removed) continue;
      try {
        entry.listener.call(entry.context, body);
      } catch (error) {
        // One failing listener is reported and does not keep the event from the others.
        queueMicrotask(() => { throw error; });
      }
    }
  }

  // Subscribes to the events of one bridge module whose class derives from
  // the host's event-emitter base.
  class NativeEventEmitter {
    constructor(nativeModule) {
      if (!nativeModule || typeof nativeModule[moduleNameKey] !== 'string') {
        throw new TypeError('NativeEventEmitter needs a module from NativeModules');
      }
      this._module = nativeModule;
      this._name = nativeModule[moduleNameKey];
    }

    addListener(eventType, listener, context) {
      if (typeof eventType !== 'string') throw new TypeError('The event type must be a string');
      if (typeof listener !== 'function') throw new TypeError('The listener must be a function');
      const list = listenersOf(this._name, eventType, true);
      const entry = { listener, context, removed: false };
      list.push(entry);
      if (typeof this._module.addListener === 'function') this._module.addListener(eventType);
      return {
        remove: () => {
          if (entry.removed) return;
          entry.removed = true;
          list.splice(list.indexOf(entry), 1);
          if (typeof this._module.removeListeners === 'function') this._module.removeListeners(1);
        },
      };
    }

    removeAllListeners(eventType) {
      const list = listenersOf(this._name, eventType, false);
      if (!list || list.length === 0) return;
      const count = list.length;
      for (const entry of list) entry.removed = true;
      list.length = 0;
      if (typeof this._module.removeListeners === 'function') this._module.removeListeners(count);
    }

    listenerCount(eventType) {
      const list = listenersOf(this._name, eventType, false);
      return list ? list.length : 0;
    }
  }

  // The app's script registers its application under a name; the host runs
  // the one named in its start description.
  const applications = new Map();
  const AppRegistry = {
    registerComponent(appKey, componentProvider) {
      if (typeof componentProvider !== 'function') throw new TypeError('componentProvider must be a function');
      applications.set(appKey, componentProvider);
      return appKey;
    },
    getAppKeys() {
      return [...applications.keys()];
    },
    runApplication(appKey, parameters = {}) {
      const provider = applications.get(appKey);
      if (!provider) {
        throw new Error(`"${appKey}" has not been registered. Registered: ${[...applications.keys()].join(', ') || 'none'}`);
      }
      const application = provider();
      if (typeof application === 'function') application(parameters.initialProps || {});
    },
  };

  // False when the script registered no application: a plain script simply
  // runs as it is, and the host decides whether to say so.
  function runApplication(appKey, initialProps) {
    if (applications.size === 0) return false;
    AppRegistry.runApplication(appKey, { initialProps });
    return true;
  }

  // Events of the host itself rather than of a module (touches on the root view).
  const DeviceEventEmitter = {
    addListener(eventType, listener, context) {
      if (typeof eventType !== 'string') throw new TypeError('The event type must be a string');
      if (typeof listener !== 'function') throw new TypeError('The listener must be a function');
      const list = listenersOf('DeviceEventEmitter', eventType, true);
      const entry = { listener, context, removed: false };
      list.push(entry);
      return {
        remove: () => {
          if (entry.removed) return;
          entry.removed = true;
          list.splice(list.indexOf(entry), 1);
        },
      };
    },
  };

  const globals = { NativeEventEmitter, AppRegistry, DeviceEventEmitter };

  // Links handed to the app (open URL, user activities) arrive as "url" events.
  if (global.NativeModules.LinkingManager) {
    const emitter = new NativeEventEmitter(global.NativeModules.LinkingManager);
    globals.Linking = {
      addEventListener(type, handler) {
        if (type !== 'url') throw new TypeError(`Linking has no "${type}" event`);
        return emitter.addListener('url', handler);
      },
      // The link the app was launched with, or null.
      getInitialURL() {
        return global.NativeModules.LinkingManager.getInitialURL();
      },
    };
  }

  for (const [name, value] of Object.entries(globals)) {
    Object.defineProperty(global, name, { value, writable: true, configurable: true });
  }
  return { dispatchEvent, runApplication };
})
