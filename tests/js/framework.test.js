// Modules of the native-module framework through requireNativeModule.

const probe = requireNativeModule('FrameworkProbe');

test('a module offers its constants, functions and addListener', () => {
  assertEqual(probe.PI, 3.141592653589793);
  assertEqual(probe.label, 'probe');
  assertEqual(probe.hello(), 'Hello world 👋');
  assertEqual(typeof probe.addListener, 'function');
  assertEqual(FrameworkModules.FrameworkProbe, probe);
  assertThrows(() => requireNativeModule('NoSuchModule'), "Cannot find native module 'NoSuchModule'");
});

test('synchronous functions run on the JavaScript thread and return at once', () => {
  assertEqual(probe.add(2, 0.5), 2.5);
  assertEqual(probe.count(3), 3);
  assertEqual(probe.count(3, 4), 7);
  assertEqual(probe.maybe(null), null);
  assertEqual(probe.maybe(undefined), null);
  assertEqual(probe.maybe('x'), 'x');
  for (const value of ['nul\u0000in', '👋 𝄞', NaN, -Infinity, [1, [2, { a: null }]], { z: 1, a: 2 }]) {
    assertDeepEqual(probe.echo(value), value);
  }
  const info = probe.threadInfo();
  assertEqual(info.main, false);
  assertEqual(info.moduleQueue, false);
});

test('promise-returning functions run one at a time on the shared queue', async () => {
  const js = probe.threadInfo();
  const infos = await Promise.all([probe.asyncThreadInfo(), probe.asyncThreadInfo()]);
  for (const info of infos) {
    assertDeepEqual({ main: info.main, moduleQueue: info.moduleQueue }, { main: false, moduleQueue: true });
    assert(info.thread !== js.thread, 'not on the JavaScript thread');
  }
  const peaks = await Promise.all([probe.slow(15), probe.slow(15), probe.slow(15)]);
  assertDeepEqual(peaks, [1, 1, 1]);
  assertDeepEqual(await probe.asyncEcho({ list: [1, 'two'], nul: 'a\u0000b' }), { list: [1, 'two'], nul: 'a\u0000b' });
  assertEqual(await probe.sum([1, 2, 3.5]), 6.5);
  assertEqual(await probe.nothing(true), undefined);
  assertEqual(await probe.nothing(false), undefined);
});

test('suspending functions run as tasks of the pool, off both other threads', async () => {
  const result = await probe.suspend('rec');
  assertEqual(result.answer, 'rec done');
  assertEqual(result.main, false);
  assert(result.thread !== probe.threadInfo().thread);
  assertEqual((await probe.suspend(null)).answer, 'nobody done');
});

test('errors reject with the localized description as the message', async () => {
  await assertRejects(probe.fail('Invalid video URL'), { message: 'Invalid video URL', code: 'ERR_UNEXPECTED' });
  await assertRejects(probe.settleLater(false), { message: 'failed later', code: 'ERR_UNEXPECTED' });
  assertEqual(await probe.settleLater(true), 'later');
  await assertRejects(probe.suspendFail(), { message: 'the recorder refused' });
  await assertRejects(probe.suspendDropped(), 'ended without an answer');
  assertThrows(() => probe.throwError(), { message: 'sync failure', code: 'ERR_UNEXPECTED' });
});

test('a promise settles exactly once', async () => {
  assertEqual(await probe.settleTwice(), 1);
});

test('arguments that do not convert fail with a clear message', async () => {
  const rejected = [
    [() => probe.sum('1, 2'), 'argument 1 of FrameworkProbe.sum must be an array, got string'],
    [() => probe.sum([1, 'x']), 'argument 1 of FrameworkProbe.sum (element 1) must be a number, got string'],
    [() => probe.slow(), 'argument 1 of FrameworkProbe.slow must be a number, got undefined'],
    [() => probe.fail(42), 'argument 1 of FrameworkProbe.fail must be a string, got number'],
    [() => probe.settleLater('yes'), 'argument 1 of FrameworkProbe.settleLater must be a boolean, got string'],
    [() => probe.asyncEcho(1, 2), 'FrameworkProbe.asyncEcho takes 1 argument, got 2'],
    [() => probe.asyncEcho(Symbol('s')), 'argument 1 of FrameworkProbe.asyncEcho: a symbol cannot be passed to native code'],
    [() => probe.suspend(5), 'argument 1 of FrameworkProbe.suspend must be a string, got number'],
  ];
  for (const [call, message] of rejected) {
    await assertRejects(call, { message, code: 'ERR_INVALID_ARGUMENT' });
  }
  const thrown = [
    [() => probe.add('1', 2), 'argument 1 of FrameworkProbe.add must be a number, got string'],
    [() => probe.count(1.5), 'argument 1 of FrameworkProbe.count must be an integer, got 1.5'],
    [() => probe.count(2 ** 40), 'argument 1 of FrameworkProbe.count is out of range'],
    [() => probe.count(1, -1), 'argument 2 of FrameworkProbe.count is out of range'],
    [() => probe.wide(2 ** 63), 'argument 1 of FrameworkProbe.wide is out of range'],
    [() => probe.wide(2 ** 64), 'argument 1 of FrameworkProbe.wide is out of range'],
    [() => probe.wide(-(2 ** 63) - 4096), 'argument 1 of FrameworkProbe.wide is out of range'],
    [() => probe.wide(NaN), 'argument 1 of FrameworkProbe.wide must be an integer'],
    [() => probe.wide(-Infinity), 'argument 1 of FrameworkProbe.wide must be an integer'],
    [() => probe.hello(1), 'FrameworkProbe.hello takes 0 arguments, got 1'],
  ];
  for (const [call, message] of thrown) {
    assertThrows(call, { name: 'TypeError', code: 'ERR_INVALID_ARGUMENT' });
    assertThrows(call, message);
  }
  // The ends of the 64-bit range convert exactly (-2^63 - 1 is -2^63 as a number).
  assertEqual(probe.wide(-(2 ** 63) - 1), '-9223372036854775808');
  assertEqual(probe.wide(2 ** 63 - 1024), '9223372036854774784');
  assertEqual(probe.wide(2 ** 53), '9007199254740992');
});

test('events reach only listeners of that event; observing hooks bracket all listening', async () => {
  const before = probe.observation();
  const ticks = [];
  probe.sendEvents('onTick', 1); // nobody listens: dropped
  const a = probe.addListener('onTick', (body) => ticks.push(['a', body.index]));
  const b = probe.addListener('onTick', (body) => ticks.push(['b', body.index]));
  const data = probe.addListener('onData', () => ticks.push(['data']));
  assertDeepEqual(probe.observation(), { starts: before.starts + 1, stops: before.stops });

  probe.sendEvents('onTick', 2);
  await waitFor(() => ticks.length === 4);
  assertDeepEqual(ticks, [['a', 0], ['b', 0], ['a', 1], ['b', 1]]);

  a.remove();
  a.remove();
  b.remove();
  assertDeepEqual(probe.observation(), { starts: before.starts + 1, stops: before.stops }, 'still observing onData');
  probe.sendEvents('onTick', 1);
  data.remove();
  assertDeepEqual(probe.observation(), { starts: before.starts + 1, stops: before.stops + 1 });
  await sleep(20);
  assertEqual(ticks.length, 4);

  assertThrows(() => probe.addListener('onNothing', () => {}), 'FrameworkProbe has no event "onNothing"; its events are: onTick, onData');
  assertThrows(() => probe.addListener('onTick', 'not a function'), { name: 'TypeError' });
});

test('events from another C++ thread carry arrays as plain arrays', async () => {
  const bodies = [];
  const subscription = probe.addListener('onData', (body) => bodies.push(body));
  await probe.sendFromThread('onData', 3, 512);
  await waitFor(() => bodies.length === 3);
  subscription.remove();
  assert(Array.isArray(bodies[0].values));
  assertEqual(bodies[0].values.length, 512);
  assertEqual(bodies[2].values[511], 255.5);
  assertDeepEqual(bodies.map((b) => b.index), [0, 1, 2]);
});
