// "AudioFromVideo": a video's audio into a new M4A file in the temporary
// directory. Each settlement is printed after the call, so that
// check-output.sh can see the module's own line came before it, and can
// look into the files written.

const AudioFromVideo = requireNativeModule('AudioFromVideo');
const fixture = (name) => `${videoFixtureDir}/${name}`;
const fileURL = (path) => `file://${encodeURI(path)}`;
const written = /^file:\/\/\/.+\/[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.m4a$/;

async function extract(text) {
  try {
    const url = await AudioFromVideo.extractAudioFromVideo(text);
    console.log(`settled ${url}`);
    return url;
  } catch (error) {
    console.log(`settled Error: ${error.message}`);
    throw error;
  }
}

test('the audio of each kind of video goes into a new M4A file', async () => {
  for (const name of ['h264aac.mp4', 'vp9opus.mkv', 'pcm.mov', 'audio.mp3', 'with space.mp4']) {
    const url = await extract(fileURL(fixture(name)));
    assert(written.test(url), url);
    console.log(`exported ${name} ${url}`);
  }
});

test('two calls with one video write two files', async () => {
  const video = fileURL(fixture('h264aac.mp4'));
  const [a, b] = await Promise.all([extract(video), extract(video)]);
  assert(written.test(a) && written.test(b), `${a} ${b}`);
  assert(a !== b, 'the same file twice');
  console.log(`exported h264aac.mp4 ${a}`);
  console.log(`exported h264aac.mp4 ${b}`);
});

test('what is no URL is refused before anything is written', async () => {
  for (const text of ['', 'not a url', 'file:///a b.mp4']) {
    const error = await assertRejects(extract(text), { message: 'Invalid video URL', code: 'ERR_UNEXPECTED' });
    assert(error instanceof Error);
  }
});

test('failed exports reject with what the export session reports', async () => {
  const cases = [
    // A plain path is a URL without a scheme: no local file URL.
    [fixture('h264aac.mp4'), /^Only local file URLs can be read as media, not “.*h264aac\.mp4”\.$/],
    ['https://example.com/video.mp4', /^Only local file URLs can be read as media/],
    [fileURL(fixture('noaudio.mp4')), /^The media at “.*noaudio\.mp4” has no audio track to export\.$/],
    [fileURL(fixture('text.mp4')), /^The file “.*text\.mp4” is not media that can be read\.$/],
    [fileURL(fixture('missing.mp4')), /^The file “.*missing\.mp4” does not exist\.$/],
  ];
  for (const [text, message] of cases) {
    const error = await assertRejects(extract(text));
    assert(message.test(error.message), `${text}: ${error.message}`);
    assertEqual(error.code, 'ERR_UNEXPECTED');
  }
});

test('an argument that is no text rejects', async () => {
  await assertRejects(AudioFromVideo.extractAudioFromVideo(null), { code: 'ERR_INVALID_ARGUMENT' });
});
