// Bridge modules through NativeModules: argument conversion, promise shapes,
// events and listener counting, threads.

const { BridgeProbe, MainSetupProbe, InitProbeRenamed, PlainProbe } = NativeModules;

test('modules are named after their class unless they name themselves', () => {
  for (const name of ['BridgeProbe', 'MainSetupProbe', 'InitProbeRenamed', 'PlainProbe']) {
    assert(NativeModules[name], `${name} is missing`);
  }
  assertEqual(NativeModules.InitProbe, undefined);
  assertDeepEqual(Object.keys(BridgeProbe).sort(), [
    'addListener', 'describe', 'dropPromise', 'echo', 'echoAgain', 'emit', 'emitFromThread', 'emitMany', 'fail', 'observation',
    'removeListeners', 'settleTwice', 'supportedEvents', 'threadInfo', 'throwNative',
  ]);
});

test('values cross unchanged both ways', async () => {
  const cases = [
    'plain', 'nul\u0000inside', 'emoji 👋 and 𝄞', '', 0, -1.5, NaN, Infinity, -Infinity, true, false, null,
    [1, 'two', [3], { four: 4 }], { b: 1, a: [true, null], nested: { deep: 'yes' } }, [],
  ];
  for (const value of cases) {
    assertDeepEqual(await BridgeProbe.echo(value), value, `echo of ${String(value)}`);
  }
  assertEqual(await BridgeProbe.echoAgain('named'), 'named');
  assertDeepEqual(await BridgeProbe.echo(new Float32Array([1, 2.5])), [1, 2.5]);
});

test('arguments convert as the signature says', async () => {
  assertDeepEqual(await BridgeProbe.describe('t', 'https://example.com/a?b=1', 2, 3, true),
    { text: 't', url: 'https://example.com/a?b=1', number: 2, maybe: 3, flag: true });
  assertDeepEqual(await BridgeProbe.describe(null, null, -0.5, null, false),
    { text: null, url: null, number: -0.5, maybe: null, flag: false });
  // What is no string gives no URL, as null does.
  assertEqual((await BridgeProbe.describe(null, 7, 1, null, false)).url, null);
  const fromPath = await BridgeProbe.describe(undefined, '/tmp/some dir/a%20b.mp4', 1, undefined, false);
  assertEqual(fromPath.url, 'file:///tmp/some%20dir/a%20b.mp4');
  const relative = await BridgeProbe.describe(null, 'media/clip.mov', 1, null, false);
  assert(relative.url.startsWith('file:///') && relative.url.endsWith('/tests/js/media/clip.mov'), relative.url);
});

test('arguments of the wrong kind reject with a clear message', async () => {
  const cases = [
    [() => BridgeProbe.describe(5, null, 1, null, true), 'argument 1 of BridgeProbe.describe must be a string or null, got number'],
    [() => BridgeProbe.describe(null, null, '1', null, true), 'argument 3 of BridgeProbe.describe must be a number, got string'],
    [() => BridgeProbe.describe(null, null, 1, 'x', true), 'argument 4 of BridgeProbe.describe must be a number or null, got string'],
    [() => BridgeProbe.describe(null, null, 1, null, 1), 'argument 5 of BridgeProbe.describe must be a boolean, got number'],
    [() => BridgeProbe.describe(null, null, 1), 'argument 5 of BridgeProbe.describe must be a boolean, got undefined'],
    [() => BridgeProbe.echo(1, 2), 'BridgeProbe.echo was called with 2 arguments but expects 1'],
    [() => BridgeProbe.echo(() => 1), 'a function cannot be passed to native code'],
  ];
  for (const [call, message] of cases) {
    const error = await assertRejects(call, message);
    assertEqual(error.code, 'E_INVALID_ARGUMENT');
  }
  assertThrows(() => BridgeProbe.emit(3, {}), { name: 'TypeError', message: 'argument 1 of BridgeProbe.emit must be a string or null, got number' });
});

test('a rejection carries the code and message; an empty one falls back', async () => {
  await assertRejects(BridgeProbe.fail('BackgroundRemover', 'Invalid URL'), { message: 'Invalid URL', code: 'BackgroundRemover' });
  const error = await assertRejects(BridgeProbe.fail(null, null));
  assert(error instanceof Error);
  assertEqual(error.code, 'EUNSPECIFIED');
  assertEqual(error.message, "the probe's own description");
});

test('a promise settles exactly once; a dropped one rejects; a native exception rejects', async () => {
  assertEqual(await BridgeProbe.settleTwice(), 'first');
  await assertRejects(BridgeProbe.dropPromise(), { code: 'E_PROMISE_RELEASED' });
  await assertRejects(BridgeProbe.throwNative(), { code: 'E_EXCEPTION', message: 'BridgeProbe.throwNative failed: native failure' });
});

test('methods run one at a time on one queue of the module, off the main thread', async () => {
  const infos = await Promise.all([BridgeProbe.threadInfo(), BridgeProbe.threadInfo(), BridgeProbe.threadInfo()]);
  assert(infos.every((i) => i.thread === infos[0].thread && !i.main), JSON.stringify(infos));
});

test('modules that ask for the main thread are created there', async () => {
  assertEqual(await MainSetupProbe.createdOnMain(), true);
  assertEqual(await InitProbeRenamed.createdOnMain(), true);
  assertEqual(await PlainProbe.createdOnMain(), false);
});

test('events reach listeners only while JavaScript listens, and listeners are counted', async () => {
  const emitter = new NativeEventEmitter(BridgeProbe);
  const received = [];
  BridgeProbe.emit('onPing', { n: 0 }); // nobody listens: dropped
  const first = emitter.addListener('onPing', (body) => received.push(['first', body.n]));
  const second = emitter.addListener('onPing', (body) => received.push(['second', body.n]));
  const other = emitter.addListener('onData', () => received.push(['data']));
  assertDeepEqual(await BridgeProbe.observation(), { starts: 1, stops: 0, count: 3 });

  BridgeProbe.emit('onPing', { n: 1 });
  await waitFor(() => received.length === 2);
  first.remove();
  first.remove(); // a second remove changes nothing
  BridgeProbe.emit('onPing', { n: 2 });
  await waitFor(() => received.length === 3);
  assertDeepEqual(received, [['first', 1], ['second', 1], ['second', 2]]);
  assertEqual(emitter.listenerCount('onPing'), 1);

  second.remove();
  other.remove();
  assertDeepEqual(await BridgeProbe.observation(), { starts: 1, stops: 1, count: 0 });
  BridgeProbe.emit('onPing', { n: 3 });
  await BridgeProbe.emitFromThread('onPing');
  await sleep(20);
  assertEqual(received.length, 3);
});

test('events sent from another thread arrive; undeclared ones are dropped', async () => {
  const emitter = new NativeEventEmitter(BridgeProbe);
  const bodies = [];
  const subscription = emitter.addListener('onPing', (body) => bodies.push(body));
  await BridgeProbe.emitFromThread('onPing');
  await BridgeProbe.emitFromThread('onUndeclared');
  await waitFor(() => bodies.length === 1);
  await sleep(20);
  assertDeepEqual(bodies, [{ from: 'thread' }]);
  subscription.remove();
  assertThrows(() => new NativeEventEmitter({}), { name: 'TypeError' });
});
