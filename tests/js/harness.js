// A small test harness for scripts run by the host runner:
//
//   test('name', async () => { assertEqual(await f(), 3); });
//
// Tests run one after another once the script's top level has finished;
// each gets `testTimeoutMs`. The last line is "N passed, N failed", and the
// process exits with 1 when any test failed.
(function (global) {
  'use strict';

  const tests = [];
  const testTimeoutMs = 10000;

  class AssertionError extends Error {
    get name() { return 'AssertionError'; }
  }

  function show(value) {
    if (typeof value === 'string') return JSON.stringify(value);
    if (typeof value === 'number') return Object.is(value, -0) ? '-0' : String(value);
    if (typeof value === 'function') return `[Function ${value.name}]`;
    if (value instanceof Error) return `${value.name}: ${value.message}`;
    try {
      return JSON.stringify(value, (k, v) => (typeof v === 'number' && !Number.isFinite(v) ? String(v) : v));
    } catch {
      return String(value);
    }
  }

  function fail(message, extra) {
    throw new AssertionError(extra ? `${message}: ${extra}` : message);
  }

  function assert(condition, message = 'assertion failed') {
    if (!condition) fail(message);
  }

  function assertEqual(actual, expected, message = 'values differ') {
    if (!Object.is(actual, expected)) fail(message, `expected ${show(expected)}, got ${show(actual)}`);
  }

  function deepEqual(a, b) {
    if (Object.is(a, b)) return true;
    if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    if (Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false;
    const ka = Object.keys(a);
    const kb = Object.keys(b);
    if (ka.length !== kb.length) return false;
    return ka.every((k, i) => (Array.isArray(a) || k === kb[i]) && Object.prototype.hasOwnProperty.call(b, k) && deepEqual(a[k], b[k]));
  }

  // Plain data only; object keys must also come in the same order.
  function assertDeepEqual(actual, expected, message = 'values differ') {
    if (!deepEqual(actual, expected)) fail(message, `expected ${show(expected)}, got ${show(actual)}`);
  }

  // `expected`: a substring or RegExp of the message, or an object whose
  // own properties (message, code, name, ...) the error must have.
  function checkError(error, expected, message) {
    if (expected === undefined) return;
    if (!(error instanceof Error)) fail(message, `expected an Error, got ${show(error)}`);
    if (typeof expected === 'string') {
      if (!error.message.includes(expected)) fail(message, `expected a message containing ${show(expected)}, got ${show(error.message)}`);
    } else if (expected instanceof RegExp) {
      if (!expected.test(error.message)) fail(message, `expected a message matching ${expected}, got ${show(error.message)}`);
    } else {
      for (const [key, value] of Object.entries(expected)) {
        if (!Object.is(error[key], value)) fail(message, `expected error.${key} ${show(value)}, got ${show(error[key])}`);
      }
    }
  }

  // Returns the rejection so that a test can look further at it.
  async function assertRejects(promiseOrFunction, expected, message = 'expected a rejection') {
    let error;
    try {
      await (typeof promiseOrFunction === 'function' ? promiseOrFunction() : promiseOrFunction);
    } catch (e) {
      error = e;
    }
    if (error === undefined) fail(message, 'it resolved');
    checkError(error, expected, message);
    return error;
  }

  function assertThrows(fn, expected, message = 'expected an exception') {
    let error;
    try {
      fn();
    } catch (e) {
      error = e;
    }
    if (error === undefined) fail(message, 'nothing was thrown');
    checkError(error, expected, message);
    return error;
  }

  function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  // Resolves once `condition()` is true; fails after `timeoutMs`.
  async function waitFor(condition, timeoutMs = 2000, message = 'condition not met') {
    const start = Date.now();
    while (!condition()) {
      if (Date.now() - start > timeoutMs) fail(message, `not within ${timeoutMs} ms`);
      await sleep(1);
    }
  }

  function test(name, fn) {
    tests.push({ name, fn });
  }

  function withTimeout(promise, name) {
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new AssertionError(`timed out after ${testTimeoutMs} ms`)), testTimeoutMs);
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
  }

  async function run() {
    let passed = 0;
    let failed = 0;
    for (const { name, fn } of tests) {
      try {
        await withTimeout(Promise.resolve().then(fn), name);
        passed++;
        console.log(`ok - ${name}`);
      } catch (error) {
        failed++;
        console.log(`not ok - ${name}`);
        const text = error instanceof Error ? `${error.name}: ${error.message}\n${error.stack || ''}` : show(error);
        console.log(text.trimEnd().replace(/^/gm, '    '));
      }
    }
    console.log(`${passed} passed, ${failed} failed`);
    __exit(failed === 0 ? 0 : 1);
  }

  // After the test file's top level, which is evaluated right after this file.
  setTimeout(run, 0);

  Object.assign(global, { test, assert, assertEqual, assertDeepEqual, assertRejects, assertThrows, sleep, waitFor, AssertionError });
})(globalThis);
