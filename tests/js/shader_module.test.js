// The module "RiviRirezAzorozOzoz" without playback: what it offers before
// any "init", its metadata, and the errors JavaScript gets.

const shader = requireNativeModule('RiviRirezAzorozOzoz');

function fixtureURL(name) {
  return 'file://' + `${shaderModuleFixtureDir}/${name}`.split('/').map(encodeURIComponent).join('/');
}

// Must stay first: every later "init" gives the module a processor for good.
test('before any init the playback functions do nothing, and no events come', async () => {
  let events = 0;
  const subscriptions = ['onAudioBuffer', 'onProgress'].map((name) => shader.addListener(name, () => events++));
  assertEqual(shader.currentTime(), null);
  assertEqual(await shader.load(fixtureURL('tone44k.wav')), undefined);
  assertEqual(await shader.setBandingOptions(16, 'linear'), undefined);
  assertEqual(await shader.play(), undefined);
  assertEqual(await shader.pause(), undefined);
  assertEqual(await shader.seek(1), null);
  assertEqual(shader.currentTime(), null);
  const metadata = await shader.getMetadata(fixtureURL('tone44k.wav'));
  assertEqual(metadata.sampleRate, 44100);
  await sleep(50);
  assertEqual(events, 0, 'events without a processor');
  subscriptions.forEach((s) => s.remove());
});

test('PI, hello and the declared events', () => {
  assertEqual(shader.PI, 3.141592653589793);
  assertEqual(shader.hello(), 'Hello world \u{1F44B}');
  assertEqual(shader.hello(), 'Hello world 👋');
  assertThrows(() => shader.addListener('onError', () => {}), 'its events are: onAudioBuffer, onProgress');
});

test('getMetadata gives the four facts of a file, in order', async () => {
  const metadata = await shader.getMetadata(fixtureURL('tone44k.wav'));
  assertDeepEqual(metadata, { duration: 3, sampleRate: 44100, totalSamples: 132300, channelCount: 2 });
  const long = await shader.getMetadata(fixtureURL('long.flac'));
  assertDeepEqual(Object.keys(long), ['duration', 'sampleRate', 'totalSamples', 'channelCount']);
  assertDeepEqual([long.sampleRate, long.totalSamples, long.channelCount], [22050, 600 * 22050, 1]);
});

test('files that are not audio reject getMetadata and load with a message', async () => {
  await shader.init(false);
  // [what, URL string, part of the message]
  const cases = [
    ['a missing file', fixtureURL('missing.wav'), 'does not exist'],
    ['an empty file', fixtureURL('empty.mp3'), 'is empty'],
    ['a text renamed .mp3', fixtureURL('text.mp3'), 'not in an audio format'],
    ['a directory', fixtureURL('folder.wav'), 'is not a file'],
    ['an http URL', 'http://127.0.0.1:9/tone.mp3', 'Only file URLs'],
    ['a URL that does not parse', 'file:///no such file.wav', 'does not parse as a URL'],
    ['a plain path', `${shaderModuleFixtureDir}/tone44k.wav`, 'Only file URLs'],
    // URLs that would open another file than they name.
    ['an encoded NUL', fixtureURL('tone44k.wav') + '%00.jpg', 'encoded NUL'],
    ['a relative file URL', 'file:shader-module-fixtures/tone44k.wav', 'relative path'],
  ];
  for (const [what, url, message] of cases) {
    await assertRejects(shader.getMetadata(url), message, `getMetadata of ${what}`);
    await assertRejects(shader.load(url), message, `load of ${what}`);
  }
});

test('arguments of the wrong kind reject with a message that names them', async () => {
  await assertRejects(shader.seek('10'), /argument 1 of .*seek.* must be a number, got string/);
  await assertRejects(shader.init('yes'), /must be a boolean/);
  await assertRejects(shader.setBandingOptions(1.5, 'avg'), /must be an integer/);
  await assertRejects(shader.setBandingOptions(80), /must be a string/);
  await assertRejects(shader.load(42), /must be a string/);
  // A band count far beyond any band list is accepted; the analysis copes.
  assertEqual(await shader.setBandingOptions(2 ** 40, 'logarithmic'), undefined);
  assertEqual(await shader.setBandingOptions(-3, 'max'), undefined);
});
