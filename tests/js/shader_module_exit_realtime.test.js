// The runner ends while the music plays in real time: __exit stops the main
// loop, the host and its modules go, the engine's threads stop, and main
// returns the code (under AddressSanitizer, with no leak to report).

const shader = requireNativeModule('RiviRirezAzorozOzoz');

function fixtureURL(name) {
  return 'file://' + `${shaderModuleFixtureDir}/${name}`.split('/').map(encodeURIComponent).join('/');
}

let buffers = 0;
shader.addListener('onAudioBuffer', () => { buffers += 1; });

test('music plays when the script ends', async () => {
  await shader.init(false);
  await shader.load(fixtureURL('long.flac'));
  await shader.play();
  await waitFor(() => buffers >= 3, 3000, 'blocks arrive');
  // A second processor, paused, is left behind as well.
  await shader.init(false);
  await shader.load(fixtureURL('tone44k.wav'));
  await shader.play();
  await shader.pause();
});
