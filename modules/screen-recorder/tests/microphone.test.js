// The microphone flag with an input device present: the default capture
// device is a stand-in that reads a 660 Hz tone from a file (see
// make-microphone.sh). That device is not paced by a clock: it delivers
// its frames as fast as it is read, so the recorder keeps the first of
// them, as it does for any source that runs ahead of real time.

const recorder = requireNativeModule('ExpoScreenRecorder');
const hooks = requireNativeModule('ReplayTestHooks');

async function peakDecibels(url) {
  const path = decodeURIComponent(url.slice('file://'.length));
  const result = await hooks.runTool(['ffmpeg', '-v', 'info', '-i', path, '-map', '0:a', '-af', 'astats=measure_perchannel=none', '-f', 'null', '-']);
  assertEqual(result.status, 0, result.stderr);
  const level = /Peak level dB: (\S+)/.exec(result.stderr)[1];
  return level === '-inf' ? -Infinity : Number(level);
}

test('with the flag on, the input device is mixed into the recording; with it off, it is not', async () => {
  await recorder.startRecording(true);
  await sleep(500);
  const withMicrophone = await peakDecibels(await recorder.stopRecording('with'));
  await recorder.startRecording(false);
  await sleep(500);
  const without = await peakDecibels(await recorder.stopRecording('without'));
  // The tone's amplitude is 1/8: -18 dB.
  assert(withMicrophone > -21 && withMicrophone < -15, `the microphone's tone peaks at ${withMicrophone} dB`);
  assertEqual(without, -Infinity, 'a recording without the microphone (and no music) is silent');
});
