// Playback through the module "RiviRirezAzorozOzoz", rendered offline: play,
// pause, seek, the end of the file, engine restarts, the banding options, and
// the two analysis events of every block.
//
// Each test starts from a fresh processor and leaves it paused: an earlier
// processor stays alive (its tap holds it) and would otherwise keep sending.

const shader = requireNativeModule('RiviRirezAzorozOzoz');
const hooks = requireNativeModule('ShaderModuleTestHooks');

function fixtureURL(name) {
  return 'file://' + `${shaderModuleFixtureDir}/${name}`.split('/').map(encodeURIComponent).join('/');
}
const TONE = fixtureURL('tone44k.wav'); // 3 s, 44,100 Hz, stereo
const LONG = fixtureURL('long.flac'); // 600 s, 22,050 Hz, mono
const LONG_SECONDS = 600;

// Every event in arrival order, without the bulky arrays.
const log = [];
shader.addListener('onAudioBuffer', (body) => log.push({
  name: 'onAudioBuffer',
  time: body.currentTime,
  keys: Object.keys(body),
  raw: body.rawMagnitudes.length,
  bands: body.bandMagnitudes.length,
  frequencies: body.bandFrequencies.length,
  firstFrequency: body.bandFrequencies[0],
  loudness: body.loudness,
}));
shader.addListener('onProgress', (body) => log.push({ name: 'onProgress', time: body.currentTime, keys: Object.keys(body) }));

const buffersSince = (from) => log.slice(from).filter((e) => e.name === 'onAudioBuffer');

// The first "onAudioBuffer" from log index `from` on that satisfies `predicate`.
async function nextBuffer(from, predicate = () => true, message = 'no such onAudioBuffer') {
  let i = from;
  let found;
  await waitFor(() => {
    for (; i < log.length; i++) {
      if (log[i].name === 'onAudioBuffer' && predicate(log[i])) {
        found = { ...log[i], index: i };
        return true;
      }
    }
    return false;
  }, 5000, message);
  return found;
}

// Resolves once no event has come for `ms`; fails if they keep coming.
async function quiet(ms = 100) {
  const start = Date.now();
  let seen = -1;
  while (seen !== log.length) {
    if (Date.now() - start > 4000) throw new AssertionError('the events did not stop');
    seen = log.length;
    await sleep(ms);
  }
}

async function freshProcessor(url) {
  await shader.init(false);
  if (url) await shader.load(url);
}

async function playUntil(predicate, message) {
  const from = log.length;
  await shader.play();
  return nextBuffer(from, predicate, message);
}

test('every onAudioBuffer is followed by its onProgress with the same time; the file ends in a pause', async () => {
  await freshProcessor(TONE);
  const from = log.length;
  await shader.play();
  await nextBuffer(from, (e) => e.time >= 3, 'the end of the file');
  await quiet();
  const events = log.slice(from);
  assert(events.length >= 2 * 100, `a 3 s file gives over 100 blocks, got ${events.length / 2}`);
  for (let i = 0; i < events.length; i += 2) {
    const [buffer, progress] = [events[i], events[i + 1]];
    assertEqual(buffer.name, 'onAudioBuffer', `event ${i}`);
    assertDeepEqual(buffer.keys, ['rawMagnitudes', 'bandMagnitudes', 'bandFrequencies', 'loudness', 'currentTime']);
    assertDeepEqual([buffer.raw, buffer.bands, buffer.frequencies], [512, 80, 0]);
    assert(buffer.loudness >= 0.3 && buffer.loudness <= 0.6, `loudness ${buffer.loudness}`);
    assert(progress && progress.name === 'onProgress', `event ${i + 1} is onProgress`);
    assertDeepEqual(progress.keys, ['currentTime']);
    assertEqual(progress.time, buffer.time, `times of block ${i / 2}`);
    if (i > 0) assert(buffer.time >= events[i - 2].time, 'times go forward');
  }
  // Paused after the first block at or past the end, once the callback had it.
  const past = events.filter((e) => e.name === 'onAudioBuffer' && e.time >= 3);
  assertEqual(past.length, 1, 'blocks at or past the end');
  assert(shader.currentTime() >= 3);

  // A play without a seek resumes, and the next block pauses again.
  const again = log.length;
  await shader.play();
  await nextBuffer(again);
  await quiet();
  const resumed = buffersSince(again);
  assertEqual(resumed.length, 1, 'blocks after resuming at the end');
  assert(resumed[0].time >= 3);
});

test('pause holds the time; seek while paused arms the next play', async () => {
  await freshProcessor(LONG);
  assertEqual(await shader.pause(), undefined, 'a pause before play');
  assertEqual(await shader.seek(12), 12, 'seek before play');
  const first = await playUntil(() => true);
  assert(first.time >= 12 && first.time < 13, `the first block after seek(12) is at ${first.time}`);

  // [seconds, what seek gives, where the next play starts, or 'end']
  const cases = [
    [20, 20, 20],
    [-2, -2, -2], // plays from frame 0 while the time counts on from -2
    [0.5, 0.5, 0.5],
    [NaN, null, 'same'],
    [Infinity, null, 'same'],
    [-Infinity, null, 'same'],
    [1e300, null, 'same'], // its frame lies outside 64 bits
    [LONG_SECONDS + 5, LONG_SECONDS + 5, 'end'],
  ];
  for (const [seconds, result, start] of cases) {
    await shader.pause();
    await quiet();
    const before = shader.currentTime();
    assertEqual(await shader.seek(seconds), result, `seek(${seconds}) while paused`);
    assertEqual(shader.currentTime(), result === null ? before : seconds, `currentTime after seek(${seconds})`);
    const from = log.length;
    const next = await playUntil(() => true, `a block after seek(${seconds})`);
    if (start === 'end') {
      assert(next.time >= seconds, `past the end: ${next.time}`);
      await quiet();
      assertEqual(buffersSince(from).length, 1, 'one block past the end, then the pause');
    } else {
      const expected = start === 'same' ? before : start;
      assert(next.time >= expected && next.time < expected + 1, `after seek(${seconds}) play starts at ${next.time}, expected ${expected}`);
    }
  }
  await shader.pause();
});

test('seek while playing reschedules at once and playing goes on', async () => {
  await freshProcessor(LONG);
  await playUntil(() => true);
  // [seconds, what seek gives, the time playing goes on from, or 'end']
  const cases = [
    [300, 300, 300],
    [-5, -5, -5],
    [100.25, 100.25, 100.25],
    [NaN, null, 'same'],
    [LONG_SECONDS + 5, LONG_SECONDS + 5, 'end'],
  ];
  for (const [seconds, result, from] of cases) {
    const mark = log.length;
    const before = (await nextBuffer(mark)).time;
    assertEqual(await shader.seek(seconds), result, `seek(${seconds}) while playing`);
    if (from === 'end') {
      await nextBuffer(mark, (e) => e.time >= seconds, 'a block past the end');
      await quiet();
      break;
    }
    const expected = from === 'same' ? before : from;
    const landed = await nextBuffer(mark, (e) => e.time >= expected && e.time < expected + 2, `a block near ${expected}`);
    // A block analysed while the seek ran may still carry the old time; none after the first new one does.
    const after = await nextBuffer(landed.index + 1, () => true);
    for (const e of buffersSince(landed.index)) assert(e.time >= expected, `after seek(${seconds}): ${e.time}`);
    assert(after.time >= landed.time, 'playing goes on');
  }
});

test('after the platform stopped the engine, play restarts it where it stood, and load from the start', async () => {
  await freshProcessor(LONG);
  await playUntil((e) => e.time >= 2);
  // Paused first: a block analysed at the very moment of the stop finds no
  // render time and so reports 0, which a restart would then resume from.
  await shader.pause();
  await quiet();
  const stoppedAt = shader.currentTime();
  assert(stoppedAt >= 2, `stopped at ${stoppedAt}`);
  assertEqual(await hooks.interruptEngine(), true);
  assertEqual(await hooks.engineIsRunning(), false);
  assertEqual(await shader.pause(), undefined, 'pause with a stopped engine');

  const resumed = await playUntil(() => true, 'a block after the restart');
  assertEqual(await hooks.engineIsRunning(), true);
  assert(resumed.time >= stoppedAt && resumed.time < stoppedAt + 2, `resumed at ${resumed.time}, stopped at ${stoppedAt}`);

  await hooks.interruptEngine();
  await quiet();
  await shader.load(TONE);
  assertEqual(await hooks.engineIsRunning(), true, 'load restarts the engine');
  assertEqual(shader.currentTime(), 0);
  const first = await playUntil(() => true);
  assert(first.time < 0.5, `a new load plays from the start, got ${first.time}`);
  await shader.pause();
});

test('init(true) keeps the analysis until the engine is next set up', async () => {
  await shader.init(true);
  await shader.load(LONG);
  await playUntil(() => true, 'blocks from the engine that init started');
  await hooks.interruptEngine();
  await quiet();
  const from = log.length;
  await shader.play(); // restarts the engine, now without a tap
  assertEqual(await hooks.engineIsRunning(), true);
  await sleep(150);
  assertEqual(log.length, from, 'no events without a tap');
  await shader.pause();
});

test('the banding options reach the next blocks; any count is taken', async () => {
  await freshProcessor(TONE);
  await shader.setBandingOptions(80, 'linear');
  const linear = await playUntil(() => true);
  assertDeepEqual([linear.bands, linear.frequencies], [80, 80]);
  // Bins 0 to 5 at the file's own 44,100 Hz.
  assertEqual(linear.firstFrequency, 129.19921875);
  await shader.pause();

  await freshProcessor(LONG);
  await playUntil(() => true);
  // [count, method, band values, band frequencies]
  const cases = [
    [80, 'logarithmic', 80, 0],
    [80, 'avg', 86, 0],
    [80, 'min', 86, 0],
    [80, 'max', 86, 0],
    [3, 'avg', 4, 0],
    [16, 'Linear', 16, 0], // case matters: logarithmic
    [16, 'linear', 16, 16],
    [600, 'max', 512, 0],
    [0, 'linear', 0, 0],
    [0, 'avg', 0, 0],
    [2 ** 40, 'logarithmic', 0, 0],
    [2 ** 40, 'avg', 512, 0],
    [-3, 'linear', 0, 0],
    [-3, 'min', 512, 0],
    [7, 'anything', 7, 0],
  ];
  for (const [count, method, bands, frequencies] of cases) {
    assertEqual(await shader.setBandingOptions(count, method), undefined);
    // One block may have taken its settings before the call.
    const from = log.length;
    await nextBuffer(from);
    const settled = await nextBuffer(log.length);
    assertDeepEqual([settled.raw, settled.bands, settled.frequencies], [512, bands, frequencies], `${count} "${method}"`);
  }
  await shader.pause();
});
