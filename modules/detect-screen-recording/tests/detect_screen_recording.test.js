// The screenshot and capture detection module, with the device's controls
// played by the test hooks (the notifications posted on the main thread).

const detect = requireNativeModule('ExpoDetectScreenRecording');
const hooks = requireNativeModule('ReplayTestHooks');

function listen(...names) {
  const events = [];
  const subscriptions = names.map((name) => detect.addListener(name, (body) => events.push([name, body])));
  return { events, remove: () => subscriptions.forEach((s) => s.remove()) };
}

test('"hello" and "isRecording" on a new module, observed or not', async () => {
  assertEqual(detect.hello(), 'Hello world! 👋');
  assertEqual(detect.isRecording(), false);
  const l = listen('onScreenshot');
  assertEqual(detect.hello(), 'Hello world! 👋');
  assertEqual(detect.isRecording(), false);
  l.remove();
});

test('a screenshot sends "onScreenshot" with an empty body while observed, and nothing when nothing is', async () => {
  await hooks.takeScreenshot(); // nobody observes: missed for good
  const l = listen('onScreenshot');
  await hooks.takeScreenshot();
  await hooks.takeScreenshot();
  await waitFor(() => l.events.length === 2);
  assertDeepEqual(l.events, [['onScreenshot', {}], ['onScreenshot', {}]]);
  l.remove();
  await hooks.takeScreenshot();
  const again = listen('onScreenshot');
  await hooks.takeScreenshot();
  await waitFor(() => again.events.length >= 1);
  await sleep(50);
  assertEqual(again.events.length, 1, 'a screenshot taken while nothing was observed arrived');
  assertEqual(l.events.length, 2);
  again.remove();
});

test('observing any one event observes both notifications', async () => {
  // Only "onScreenshot" is listened to: capture changes still toggle the flag.
  const shots = listen('onScreenshot');
  await hooks.setCaptured(true);
  assertEqual(detect.isRecording(), true);
  await hooks.setCaptured(false);
  assertEqual(detect.isRecording(), false);
  shots.remove();
  // Only "onRecordingStart": a screenshot listener added later gets its events.
  const starts = listen('onRecordingStart');
  await hooks.setCaptured(true);
  await waitFor(() => starts.events.length === 1);
  assertDeepEqual(starts.events, [['onRecordingStart', {}]]);
  const later = listen('onScreenshot');
  await hooks.takeScreenshot();
  await waitFor(() => later.events.length === 1);
  later.remove();
  await hooks.setCaptured(false);
  assertEqual(detect.isRecording(), false);
  starts.remove();
});

test('the toggle rule: each capture change flips the flag, changes while not observed are missed', async () => {
  const l = listen('onRecordingStart', 'onRecordingStop');
  await hooks.setCaptured(true);
  await waitFor(() => l.events.length === 1);
  assertDeepEqual(l.events, [['onRecordingStart', {}]]);
  assertEqual(detect.isRecording(), true);
  l.remove();

  // Capture ends while nobody observes: the flag keeps its value.
  await hooks.setCaptured(false);
  assertEqual(detect.isRecording(), true);

  // Observed again: the next change is reported by the toggle, not by the screen's state.
  const m = listen('onRecordingStart', 'onRecordingStop');
  await hooks.setCaptured(true);
  await waitFor(() => m.events.length === 1);
  assertDeepEqual(m.events, [['onRecordingStop', {}]]);
  assertEqual(detect.isRecording(), false);
  await hooks.setCaptured(false);
  await waitFor(() => m.events.length === 2);
  assertDeepEqual(m.events[1], ['onRecordingStart', {}]);
  assertEqual(detect.isRecording(), true);
  m.remove();
});
