// "BackgroundRemover" from JavaScript, on scikit-image's sample photos as
// Debian's python3-skimage ships them (public domain): astronaut.png and
// rocket.jpg. `photoDir` comes from the build; pixels are checked by the
// module's C++ tests.

const { BackgroundRemover } = NativeModules;

test('the module exports removeBackground only', () => {
  assertDeepEqual(Object.keys(BackgroundRemover), ['removeBackground']);
});

test('an invalid URL and an unloadable image reject with their messages', async () => {
  for (const uri of [undefined, null, '', 'not a url']) {
    await assertRejects(BackgroundRemover.removeBackground(uri), { code: 'BackgroundRemover', message: 'Invalid URL' });
  }
  for (const uri of ['file:///no/such/photo.jpg', `${photoDir}/astronaut.png`, 'https://127.0.0.1/photo.jpg']) {
    await assertRejects(BackgroundRemover.removeBackground(uri), { code: 'BackgroundRemover', message: 'Unable to load image' });
  }
});

test('a photo becomes <name>.png in the temporary directory; calls run side by side', async () => {
  const person = `file://${photoDir}/astronaut.png`;
  const landscape = `file://${photoDir}/rocket.jpg`;
  const results = await Promise.all([
    BackgroundRemover.removeBackground(person),
    BackgroundRemover.removeBackground(landscape),
    BackgroundRemover.removeBackground(person),
  ]);
  assert(/^file:\/\/\/.*\/astronaut\.png\.png$/.test(results[0]), results[0]);
  assert(/^file:\/\/\/.*\/rocket\.jpg\.png$/.test(results[1]), results[1]);
  assertEqual(results[2], results[0], 'the same name gives the same file');
});
