// The overlay relay from JavaScript: "HUDEventEmitter" hands every
// "emitEvent" to the native listeners on the main thread, in call order.

const hooks = requireNativeModule('OverlayTestHooks');
const { HUDEventEmitter } = NativeModules;

async function recordedWhen(count) {
  const start = Date.now();
  for (;;) {
    const list = await hooks.recorded();
    if (list.length >= count) return list;
    if (Date.now() - start > 5000) throw new AssertionError(`only ${list.length} of ${count} notifications arrived`);
    await sleep(2);
  }
}

test('the module offers its two functions and the emitter base\'s', () => {
  assertDeepEqual(Object.keys(HUDEventEmitter).sort(), ['addListener', 'emitEvent', 'removeListeners', 'supportedEvents']);
  assertEqual(HUDEventEmitter.supportedEvents(), undefined, 'a JavaScript call of supportedEvents gives nothing');
  assertEqual(HUDEventEmitter.emitEvent('nothing listens', null), undefined);
});

test('calls reach a native listener on the main thread, in order, with names and data converted', async () => {
  await hooks.startRecording();
  const calls = [['first', 'a'], ['second', null], [null, 'data'], ['', ''], ['StopRecording', undefined]];
  for (let i = 0; i < 50; i++) calls.push([`n${i}`, String(i)]);
  for (const [name, data] of calls) HUDEventEmitter.emitEvent(name, data);
  // The first test's call may still be on its way to the main thread when
  // recording starts; the relay keeps order, so it can only come first.
  let got = await recordedWhen(calls.length);
  if (got[0].name === 'nothing listens') got = (await recordedWhen(calls.length + 1)).slice(1);
  await hooks.stopRecording();
  assertDeepEqual(got, calls.map(([name, data]) => ({ name: name ?? '', data: data ?? null, main: true })));
});
