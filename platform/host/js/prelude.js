// What every script can count on: console, timers and queueMicrotask.
// Evaluated once per context; `native` holds the host's primitives.
(function (global, native) {
  'use strict';

  const maxDepth = 3;
  const maxItems = 100;

  function describeKey(key) {
    return /^[A-Za-z_$][\w$]*$/.test(key) ? key : JSON.stringify(key);
  }

  function inspect(value, depth, seen) {
    switch (typeof value) {
      case 'string': return depth === 0 ? value : JSON.stringify(value);
      case 'number': return Object.is(value, -0) ? '-0' : String(value);
      case 'bigint': return `${value}n`;
      case 'undefined': return 'undefined';
      case 'boolean': return String(value);
      case 'symbol': return value.toString();
      case 'function': return `[Function: ${value.name || '(anonymous)'}]`;
    }
    if (value === null) return 'null';
    if (value instanceof Error) {
      const text = value.stack ? `${value}\n${value.stack.replace(/^/gm, '    ')}` : String(value);
      return depth === 0 ? text : `[${value}]`;
    }
    if (seen.includes(value)) return '[Circular]';
    if (depth > maxDepth) return Array.isArray(value) ? '[Array]' : '[Object]';
    const inner = seen.concat([value]);
    if (Array.isArray(value) || ArrayBuffer.isView(value)) {
      const items = [];
      const count = Math.min(value.length, maxItems);
      for (let i = 0; i < count; i++) items.push(inspect(value[i], depth + 1, inner));
      if (value.length > maxItems) items.push(`... ${value.length - maxItems} more items`);
      const prefix = Array.isArray(value) ? '' : `${value.constructor.name}(${value.length}) `;
      return items.length === 0 ? `${prefix}[]` : `${prefix}[ ${items.join(', ')} ]`;
    }
    if (value instanceof Map) {
      const items = [...value].map(([k, v]) => `${inspect(k, depth + 1, inner)} => ${inspect(v, depth + 1, inner)}`);
      return `Map(${value.size}) { ${items.join(', ')} }`;
    }
    if (value instanceof Set) {
      const items = [...value].map((v) => inspect(v, depth + 1, inner));
      return `Set(${value.size}) { ${items.join(', ')} }`;
    }
    if (value instanceof Promise) return 'Promise { ... }';
    const keys = Object.keys(value);
    const items = keys.map((k) => `${describeKey(k)}: ${inspect(value[k], depth + 1, inner)}`);
    const name = value.constructor && value.constructor !== Object ? `${value.constructor.name} ` : '';
    return items.length === 0 ? `${name}{}` : `${name}{ ${items.join(', ')} }`;
  }

  function format(args) {
    return args.map((a) => inspect(a, 0, [])).join(' ');
  }

  const console = {};
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    console[level] = (...args) => native.write(level, format(args));
  }
  Object.defineProperty(global, 'console', { value: console, writable: true, configurable: true });

  function timerCallback(callback, args) {
    if (typeof callback !== 'function') {
      throw new TypeError('The callback must be a function');
    }
    return args.length === 0 ? callback : () => callback(...args);
  }

  const timers = {
    setTimeout(callback, delay = 0, ...args) {
      return native.setTimer(timerCallback(callback, args), Number(delay) || 0, false);
    },
    setInterval(callback, delay = 0, ...args) {
      return native.setTimer(timerCallback(callback, args), Number(delay) || 0, true);
    },
    clearTimeout(id) { native.clearTimer(id); },
    clearInterval(id) { native.clearTimer(id); },
    queueMicrotask(callback) {
      if (typeof callback !== 'function') {
        throw new TypeError('The callback must be a function');
      }
      // An exception in a microtask is uncaught, not a rejection.
      Promise.resolve().then(() => {
        try {
          callback();
        } catch (error) {
          native.reportError(error);
        }
      });
    },
  };
  for (const [name, fn] of Object.entries(timers)) {
    Object.defineProperty(global, name, { value: fn, writable: true, configurable: true });
  }
})
