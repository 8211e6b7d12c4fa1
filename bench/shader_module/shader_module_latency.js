// In real time: from a block's analysis callback on the tap thread to the
// JavaScript listener receiving its "onAudioBuffer". Run by run-bench.sh
// with --audio silent (or device), which sets benchFileURL.
const shader = requireNativeModule('RiviRirezAzorozOzoz');
const bench = requireNativeModule('ShaderModuleBench');
const blocks = 400;

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

(async () => {
  const latencies = [];
  let done;
  const finished = new Promise((resolve) => (done = resolve));
  shader.addListener('onAudioBuffer', ({ currentTime }) => {
    const microseconds = bench.latency(currentTime);
    if (microseconds !== null && latencies.push(microseconds) === blocks) done();
  });
  await bench.playStamped(benchFileURL);
  await finished;
  await bench.stop();
  const sorted = latencies.slice(20).sort((a, b) => a - b); // without the start-up
  const ms = (us) => (us / 1000).toFixed(3);
  console.log(`tap to JavaScript listener, ${sorted.length} blocks: median ${ms(percentile(sorted, 0.5))} ms, ` +
    `90th ${ms(percentile(sorted, 0.9))} ms, 99th ${ms(percentile(sorted, 0.99))} ms, max ${ms(sorted[sorted.length - 1])} ms`);
  __exit(0);
})().catch((error) => {
  console.log(`failed: ${error.message}`);
  __exit(1);
});
