// Offline playback of a whole file through the module "RiviRirezAzorozOzoz":
// player, mixer, tap, analysis and both events of every block to JavaScript
// listeners; and "getMetadata" of the same file. Run by run-bench.sh, which
// sets benchFileURL.
const shader = requireNativeModule('RiviRirezAzorozOzoz');
const bench = requireNativeModule('ShaderModuleBench');

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

(async () => {
  const metadataTimes = [];
  let metadata;
  for (let i = 0; i < 11; i++) {
    const start = bench.now();
    metadata = await shader.getMetadata(benchFileURL);
    metadataTimes.push((bench.now() - start) / 1000);
  }
  console.log(`getMetadata: ${median(metadataTimes).toFixed(1)} ms (median of ${metadataTimes.length}; ${metadata.duration.toFixed(1)} s file)`);

  await shader.init(false);
  await shader.load(benchFileURL);
  let buffers = 0;
  let values = 0;
  shader.addListener('onAudioBuffer', (body) => {
    buffers++;
    values += body.rawMagnitudes.length + body.bandMagnitudes.length;
  });
  const ended = new Promise((resolve) => {
    shader.addListener('onProgress', ({ currentTime }) => {
      if (currentTime >= metadata.duration) resolve();
    });
  });
  const start = bench.now();
  await shader.play();
  await ended;
  const seconds = (bench.now() - start) / 1e6;
  console.log(`offline playback to JavaScript: ${seconds.toFixed(3)} s, ${buffers} blocks (${values} numbers received)`);
  __exit(0);
})().catch((error) => {
  console.log(`failed: ${error.message}`);
  __exit(1);
});
