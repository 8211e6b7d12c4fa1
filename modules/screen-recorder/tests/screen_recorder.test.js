// The screen recorder module end to end: a moving shader under music played
// in real time, recorded into a movie that the ffmpeg tools then read; the
// output file names; the recorder's refusals. The runner's temporary
// directory is a folder of this test's own.

const recorder = requireNativeModule('ExpoScreenRecorder');
const shader = requireNativeModule('RiviRirezAzorozOzoz');
const hooks = requireNativeModule('ReplayTestHooks');
const tmp = hooks.temporaryDirectory();
const LONG = 'file://' + `${shaderModuleFixtureDir}/long.flac`.split('/').map(encodeURIComponent).join('/');
const UUID_MOV = /^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\.mov$/;

const MOVING = `
using namespace metal;
fragment float4 mainImage(FragmentIn in [[stage_in]], constant Uniforms &u [[buffer(0)]], constant int2 &size [[buffer(1)]]) {
    float2 uv = in.position.xy / float2(size);
    float t = u.iTime;
    float v = sin(uv.x * 10.0 + t * 3.0) + sin(uv.y * 8.0 - t * 2.0) + sin((uv.x + uv.y) * 6.0 + t);
    return float4(0.5 + 0.5 * sin(v), 0.5 + 0.5 * sin(v + 2.0), 0.5 + 0.5 * sin(v + 4.0), 1.0);
}`;

async function tool(...args) {
  const result = await hooks.runTool(args);
  if (result.status !== 0) throw new Error(`${args[0]} failed: ${result.stderr}`);
  return result;
}

// What is in the temporary directory, without the recorder's working file
// of a recording in progress.
async function files() {
  return (await tool('ls', '-A', tmp)).stdout.split('\n').filter((name) => name !== '' && !name.startsWith('.recording-')).sort();
}

function pathOf(url) {
  assert(url.startsWith('file://'), `not a file URL: ${url}`);
  return decodeURIComponent(url.slice('file://'.length));
}

async function removeAll() {
  for (const name of await files()) await tool('rm', '-f', tmp + name);
}

// Each test starts without a recording and with an empty temporary
// directory, whatever the one before left.
function recorderTest(name, fn) {
  test(name, async () => {
    await recorder.stopRecording('left-over').catch(() => {});
    await removeAll();
    await fn();
  });
}

// The shader's first compile can take seconds on a fresh machine: the view
// is made, and seen moving, before the recording's own test.
const viewHooks = requireNativeModule('ShaderViewTestHooks');
const errors = [];
let view;

test('the moving shader is on the screen', async () => {
  view = createNativeView('RiviRirezAzorozOzoz', { props: { shader: MOVING }, onError: (e) => errors.push(e) });
  const digest = () => viewHooks.screenDigest(0, 0, 390, 844);
  const first = await digest();
  const deadline = Date.now() + 9000;
  while ((await digest()) === first && errors.length === 0 && Date.now() < deadline) await sleep(50);
  assertDeepEqual(errors, [], 'the shader failed');
  assert((await digest()) !== first, 'the shader does not move');
});

recorderTest('a recording of a moving shader under music: 30 frames a second for the time recorded, frames that differ, the music in its sound', async () => {
  assert(view, 'no shader view');
  await shader.init(false);
  await shader.load(LONG);
  await shader.play();
  await sleep(300);
  const startCalled = Date.now();
  await recorder.startRecording(false);
  const began = Date.now();
  await sleep(2000);
  const stopCalled = Date.now();
  const url = await recorder.stopRecording('moving');
  const stopped = Date.now();
  await shader.pause();
  view.remove();
  assertDeepEqual(errors, [], 'the shader failed');
  assertEqual(url, `file://${tmp}moving.mov`);
  const path = pathOf(url);

  const probe = JSON.parse((await tool('ffprobe', '-v', 'error', '-count_frames', '-show_entries',
    'stream=codec_type,codec_name,width,height,r_frame_rate,nb_read_frames,sample_rate,channels,duration', '-of', 'json', path)).stdout);
  const video = probe.streams.find((s) => s.codec_type === 'video');
  const audio = probe.streams.find((s) => s.codec_type === 'audio');
  assertDeepEqual([video.codec_name, video.width, video.height, video.r_frame_rate], ['h264', 780, 1688, '30/1']);
  // The movie spans from some time between the start's call and its answer
  // to some time between the stop's call and its answer.
  const duration = Number(video.duration);
  const least = (stopCalled - began) / 1000 - 1 / 30;
  const most = (stopped - startCalled) / 1000 + 1 / 30;
  assert(duration >= least && duration <= most, `${duration} s of picture, expected ${least} to ${most}`);
  // Frames at thirtieths of a second; where one has no picture of its own
  // (the machine too busy), the one before shows on.
  const times = (await tool('ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=pts_time', '-of', 'csv=p=0', path)).stdout
    .split('\n').filter((line) => line !== '').map(Number);
  const frames = Number(video.nb_read_frames);
  assertEqual(times.length, frames);
  assert(times.every((t) => Math.abs(t * 30 - Math.round(t * 30)) < 0.01), 'a frame off the thirtieths of a second');
  const stat = hooks.lastRecordingStatistics();
  assertEqual(stat.framesWritten + stat.framesHeld, Math.round(duration * 30));
  assertDeepEqual([audio.codec_name, audio.sample_rate, audio.channels], ['aac', '48000', 2]);
  assert(Math.abs(Number(audio.duration) - duration) < 0.05, `sound of ${audio.duration} s for ${duration} s of picture`);

  const hashes = (await tool('ffmpeg', '-v', 'error', '-i', path, '-map', '0:v', '-f', 'framemd5', '-')).stdout
    .split('\n').filter((line) => line && !line.startsWith('#')).map((line) => line.split(',').pop().trim());
  assertEqual(hashes.length, frames);
  const distinct = new Set(hashes).size;
  assert(distinct >= frames * 0.6, `only ${distinct} of ${frames} frames differ`);

  // The music is a 220 Hz tone with beeps: loud, not silence.
  const stats = (await tool('ffmpeg', '-v', 'info', '-i', path, '-map', '0:a', '-af', 'astats=measure_perchannel=none', '-f', 'null', '-')).stderr;
  const rms = Number(/RMS level dB: (-?[0-9.inf]+)/.exec(stats)[1]);
  assert(rms > -35, `the sound is silent: RMS ${rms} dB`);
  console.log(`recorded ${duration} s; ${JSON.stringify(stat)}`);
});

recorderTest('output file names: a UUID when none is given, the name given with ".mov" appended always', async () => {
  const cases = [
    [undefined, UUID_MOV],
    [null, UUID_MOV],
    ['clip', 'clip.mov'],
    ['clip.mov', 'clip.mov.mov'],
    ['', '.mov'],
    ['my clip #1', 'my clip #1.mov'],
  ];
  for (const [name, expected] of cases) {
    // The microphone, where the machine has none, is left out and the recording goes on.
    await recorder.startRecording(name === 'clip');
    const url = name === undefined ? await recorder.stopRecording() : await recorder.stopRecording(name);
    const path = pathOf(url);
    assert(path.startsWith(tmp), `${path} is not in ${tmp}`);
    const file = path.slice(tmp.length);
    if (expected instanceof RegExp) assert(expected.test(file), `${JSON.stringify(name)} gave ${file}`);
    else assertEqual(file, expected, `the file for ${JSON.stringify(name)}`);
    assertDeepEqual(await files(), [file], `what ${JSON.stringify(name)} wrote`);
    assertEqual(url, 'file://' + path.split('/').map(encodeURIComponent).join('/'), 'the URL string escapes the name');
    await removeAll();
  }
});

recorderTest('stopping without a recording rejects with the recorder\'s error and writes nothing; so does starting twice', async () => {
  await assertRejects(recorder.stopRecording('never'), { code: 'ERR_UNEXPECTED', message: 'There is no recording in progress to stop.' });
  await recorder.startRecording(false);
  await assertRejects(recorder.startRecording(false), { code: 'ERR_UNEXPECTED', message: 'A recording is already in progress.' });
  await recorder.stopRecording('once');
  await assertRejects(recorder.stopRecording('once'), 'There is no recording in progress to stop.');
  assertDeepEqual(await files(), ['once.mov']);
});

recorderTest('names that would leave the temporary directory are refused, write nothing and leave the recording running', async () => {
  const parent = tmp.replace(/[^/]+\/$/, '');
  const before = (await tool('ls', '-A', parent)).stdout;
  await recorder.startRecording(false);
  for (const name of ['../escape', 'a/b', '/etc/x', '.', '..', 'nul\u0000name']) {
    const error = await assertRejects(recorder.stopRecording(name), { code: 'ERR_INVALID_ARGUMENT' }, `the name ${JSON.stringify(name)}`);
    assert(/path separator|names a directory|NUL/.test(error.message), error.message);
  }
  assertDeepEqual(await files(), [], 'a refused name wrote something');
  assertEqual((await tool('ls', '-A', parent)).stdout, before, 'something was written beside the temporary directory');
  assert(/\.mov$/.test(await recorder.stopRecording('kept')), 'the recording did not go on');
  assertDeepEqual(await files(), ['kept.mov']);
});
