// In real time (a silent output paced like a device): two processors playing
// at once, a second "init" while the music plays stopping nothing; a large
// file that is no audio refused without stalling the calls behind it.

const shader = requireNativeModule('RiviRirezAzorozOzoz');

function fixtureURL(name) {
  return 'file://' + `${shaderModuleFixtureDir}/${name}`.split('/').map(encodeURIComponent).join('/');
}

const buffers = [];
const progress = [];
shader.addListener('onAudioBuffer', (body) => buffers.push(body.currentTime));
shader.addListener('onProgress', (body) => progress.push(body.currentTime));

async function waitForTimes(predicate, count, message) {
  const from = buffers.length;
  await waitFor(() => buffers.slice(from).filter(predicate).length >= count, 3000, message);
}

// The old processor plays from 100 s on, the new one from 0: their times tell them apart.
const isOld = (t) => t >= 100;
const isNew = (t) => t < 3;

test('a second init while playing leaves the music playing; both processors then report', async () => {
  await shader.init(false);
  await shader.load(fixtureURL('long.flac'));
  await shader.play();
  assertEqual(await shader.seek(100), 100);
  await waitForTimes(isOld, 1, 'the first processor plays');

  await shader.init(false);
  const afterInit = buffers.length;
  assertEqual(shader.currentTime(), 0, 'the new processor');
  assertEqual(await shader.seek(1), null, 'the new processor has no file');
  await shader.play(); // nothing loaded: no effect
  await waitForTimes(isOld, 5, 'the first processor goes on');
  assertEqual(buffers.slice(afterInit).filter(isNew).length, 0, 'the new processor plays nothing yet');

  await shader.load(fixtureURL('tone44k.wav'));
  await shader.play();
  const from = buffers.length;
  await waitForTimes(isNew, 5, 'the new processor plays');
  const since = buffers.slice(from);
  assert(since.filter(isOld).length >= 3, 'the first processor still plays');
  // Each processor's own times go forward.
  for (const mine of [since.filter(isOld), since.filter(isNew)]) {
    mine.forEach((t, i) => assert(i === 0 || t >= mine[i - 1], `times go forward: ${mine}`));
  }
  // Each block brings its own pair, whichever processor it came from (the
  // last few may still have their onProgress on the way).
  const count = (list) => list.reduce((m, t) => m.set(t, (m.get(t) || 0) + 1), new Map());
  const progressCounts = count(progress);
  for (const [t, n] of count(buffers.slice(0, -4))) assert((progressCounts.get(t) || 0) >= n, `onProgress for ${t}`);
});

test('a 2 GB file of zeros is refused at once while the music plays on', async () => {
  await shader.init(false);
  await shader.load(fixtureURL('long.flac'));
  await shader.play();
  await waitForTimes(() => true, 1, 'the music plays');
  const before = buffers.length;
  // Calls queue behind the opening: the pause waits for it. The test's own
  // time limit catches an opening that reads the whole file (25 s and more).
  const refused = assertRejects(shader.getMetadata(fixtureURL('zeros.mp3')), 'no audio was found in it within');
  const paused = shader.pause();
  await refused;
  assertEqual(await paused, undefined);
  assert(buffers.length > before, 'the music played on while the file was opened');
});
