// "VideoDuration": a video's duration in seconds; every call resolves, with
// NaN for what has no duration.

const { VideoDuration } = NativeModules;
const fixture = (name) => `${videoFixtureDir}/${name}`;
const fileURL = (path) => `file://${encodeURI(path)}`;

test('a video of 12.5 s gives 12.5, by file URL and by plain path', async () => {
  assertEqual(await VideoDuration.getVideoDuration(fileURL(fixture('h264aac.mp4'))), 12.5);
  assertEqual(await VideoDuration.getVideoDuration(fixture('h264aac.mp4')), 12.5);
  assertEqual(await VideoDuration.getVideoDuration(fixture('with space.mp4')), 12.5);
  assertEqual(await VideoDuration.getVideoDuration(fileURL(fixture('with space.mp4'))), 12.5);
});

test('other containers, a video without audio and audio alone', async () => {
  const cases = [['vp9opus.mkv', 3], ['pcm.mov', 2.5], ['noaudio.mp4', 2], ['audio.mp3', 3]];
  for (const [name, seconds] of cases) {
    const duration = await VideoDuration.getVideoDuration(fixture(name));
    assert(Math.abs(duration - seconds) < 0.05, `${name}: ${duration}`);
  }
});

test('what has no duration resolves with NaN', async () => {
  const cases = [
    fixture('missing.mp4'), fileURL(fixture('missing.mp4')), fixture('text.mp4'), videoFixtureDir,
    'https://example.com/video.mp4', '', null, undefined, 42, { url: fixture('h264aac.mp4') },
  ];
  for (const value of cases) {
    const duration = await VideoDuration.getVideoDuration(value);
    assert(Number.isNaN(duration), `${JSON.stringify(value)}: ${duration}`);
  }
});

test('calls resolve one at a time, in the order made', async () => {
  const order = [];
  const names = ['h264aac.mp4', 'missing.mp4', 'vp9opus.mkv', 'pcm.mov', 'h264aac.mp4'];
  await Promise.all(names.map((name, i) => VideoDuration.getVideoDuration(fixture(name)).then(() => order.push(i))));
  assertDeepEqual(order, [0, 1, 2, 3, 4]);
});
