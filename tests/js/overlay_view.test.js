// The "Exporting.." overlay through JavaScript and the screen: overlays made
// by class name stand in windows above the host's, as the app's overlay
// window does; the frame clock is stepped by hand, so each screenshot shows
// one exact instant. The host's window is hidden, so the overlay is seen
// over black.

const hooks = requireNativeModule('OverlayTestHooks');
const { HUDEventEmitter } = NativeModules;
const SCREEN = [0, 0, 390, 844];
// Where the gap of the ring (the last 8 % of the circle, which starts at the
// right) is centred before it turns, clockwise from the right, in degrees.
const GAP_AT_REST = 360 * (1 - 0.08 / 2);

let blank;    // digest of the screen without an overlay
let geometry; // where the capsule, the ring and the caption lie

// Sends names, with data strings the overlay must not look at, and waits
// until the relay delivered them.
let sent = 0;
async function emit(...names) {
  await hooks.startRecording();
  for (const name of names) HUDEventEmitter.emitEvent(name, ++sent % 2 ? null : 'hideStopButton');
  const start = Date.now();
  while ((await hooks.recorded()).length < names.length) {
    if (Date.now() - start > 5000) throw new AssertionError('the relay did not deliver');
    await sleep(2);
  }
  await hooks.stopRecording();
}

const screen = () => hooks.screenDigest(...SCREEN);
const step = (ms) => hooks.advanceClock(ms);
const capsulePixel = () => hooks.pixel(geometry.capsule.x + geometry.capsule.width / 2, geometry.capsule.y + 20);
const captionRed = async () => (await hooks.regionSum(geometry.caption.x, geometry.caption.y, geometry.caption.width, geometry.caption.height))[0];
const gap = () => hooks.ringGapAngle(geometry.ring.x, geometry.ring.y, 9);

function assertAngle(actual, expected, message) {
  const diff = Math.abs(((actual - expected) % 360 + 540) % 360 - 180);
  assert(diff <= 6, `${message}: expected about ${expected.toFixed(1)} degrees, got ${actual}`);
}

function assertNear(actual, expected, tolerance, message) {
  assert(Math.abs(actual - expected) <= tolerance, `${message}: expected ${expected} +- ${tolerance}, got ${actual}`);
}

test('a fresh overlay changes no pixel, and names it does not know change nothing', async () => {
  await hooks.setManualClock(true);
  await hooks.hideLowerWindows();
  await step(16);
  blank = await screen();
  await hooks.showOverlay();
  await step(1000);
  assertEqual(await screen(), blank, 'a fresh overlay shows something');
  await emit('ShowStopButton', 'showstopbutton', 'SHOWSTOPBUTTON', 'showStopButton ', 'StopRecording', '', 'hideStopButton');
  await step(1000);
  assertEqual(await screen(), blank, 'a name differing in case or unknown changed the screen');
});

test('shown, it is a blue capsule with a spinner, the text and a Stop button, and the caption below', async () => {
  await emit('showStopButton');
  await step(1000);
  const capsule = await hooks.colorBounds(...SCREEN, [0, 0, 255], 2);
  assert(capsule, 'no blue capsule');
  const ring = await hooks.colorBounds(capsule.x, capsule.y, 40, capsule.height, [255, 255, 255], 40);
  assert(ring, 'no spinner');
  assertNear(ring.width, 20, 1.5, 'ring width (18 points and its 2-point stroke)');
  // In a band through the middle, away from the capsule's blended edges.
  const stop = await hooks.colorBounds(capsule.x + 3, capsule.y + capsule.height / 2 - 30, capsule.width - 6, 60, [0, 0, 179], 1);
  assert(stop, 'no dark-blue Stop button');
  assertNear(stop.width, 100, 1, 'button width');
  assertNear(stop.height, 50, 1, 'button height');
  const below = capsule.y + capsule.height;
  const caption = await hooks.colorBounds(0, below, 390, 844 - below, [255, 255, 255], 40);
  assert(caption, 'no caption below the capsule');
  geometry = {
    capsule,
    ring: { x: ring.x + ring.width / 2, y: ring.y + ring.height / 2 },
    caption: { x: caption.x - 1, y: caption.y - 1, width: caption.width + 2, height: caption.height + 2 },
  };
  const shot = typeof overlayScreenshotPath === 'string' ? overlayScreenshotPath : '';
  if (shot) await hooks.saveScreenshot(shot);
  await hooks.removeOverlays();
  await step(16);
  assertEqual(await screen(), blank);
});

test('showStopButton fades it in over 1 s with ease-in-out and turns the ring clockwise, once a 2 s', async () => {
  await hooks.showOverlay();
  await step(16);
  const full = { pixel: null, caption: 0 };
  await emit('showStopButton');
  await step(500);
  const half = { pixel: await capsulePixel(), caption: await captionRed(), gap: await gap() };
  await step(500);
  full.pixel = await capsulePixel();
  full.caption = await captionRed();
  assertDeepEqual(full.pixel, [0, 0, 255, 255], 'fully shown at 1 s');
  assertNear(half.pixel[2], 128, 3, 'capsule half visible at 0.5 s');
  assertNear(half.caption / full.caption, 0.5, 0.03, 'caption half visible at 0.5 s');
  assertAngle(half.gap, GAP_AT_REST + 90, 'the gap after 0.5 s');
  assertAngle(await gap(), GAP_AT_REST + 180, 'the gap after 1 s');
});

test('a second showStopButton changes nothing: the ring does not start again', async () => {
  const before = await capsulePixel();
  await emit('showStopButton');
  await step(250);
  assertDeepEqual(await capsulePixel(), before);
  assertAngle(await gap(), GAP_AT_REST + 180 + 45, 'the gap 1.25 s after the first show');
});

test('hideStopButton fades it out over 1 s; the ring turns on unseen and a later show finds it turning', async () => {
  await emit('hideStopButton');
  await step(500);
  assertNear((await capsulePixel())[2], 128, 3, 'half faded at 0.5 s');
  await step(500);
  assertEqual(await screen(), blank, 'faded out at 1 s');
  await step(250);
  await emit('showStopButton');
  await step(1000);
  // 1.25 s + 1.25 s + 1 s since the ring started: 3.5 s, 1.75 turns.
  assertAngle(await gap(), GAP_AT_REST + 630, 'the gap after 3.5 s of turning');
});

test('off screen it has no listener and ignores names; appear, disappear, appear leaves one new listener', async () => {
  await emit('hideStopButton');
  await step(1000);
  const first = await hooks.listeners();
  assertEqual(first.length, 1);
  await hooks.setOverlayOnScreen(0, false);
  assertDeepEqual(await hooks.listeners(), [], 'the listener stays after the view left the screen');
  await emit('showStopButton');
  await hooks.setOverlayOnScreen(0, true);
  await step(1000);
  assertEqual(await screen(), blank, 'a name sent while off screen reached the view');
  const second = await hooks.listeners();
  assertEqual(second.length, 1, 'exactly one listener of the view');
  assert(second[0] !== first[0], 'the second appearance made a new listener');
  await emit('showStopButton');
  await step(1000);
  assertDeepEqual(await capsulePixel(), [0, 0, 255, 255], 'the new listener works');
  await hooks.removeOverlays();
  await hooks.setManualClock(false);
});
