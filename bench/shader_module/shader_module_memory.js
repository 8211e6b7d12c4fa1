// Plays a whole (long) file offline through the module and ends; run-bench.sh
// compares the peak resident size with that of idle.js.
const shader = requireNativeModule('RiviRirezAzorozOzoz');

(async () => {
  const metadata = await shader.getMetadata(benchFileURL);
  await shader.init(false);
  await shader.load(benchFileURL);
  let blocks = 0;
  shader.addListener('onAudioBuffer', () => blocks++);
  const ended = new Promise((resolve) => {
    shader.addListener('onProgress', ({ currentTime }) => {
      if (currentTime >= metadata.duration) resolve();
    });
  });
  await shader.play();
  await ended;
  console.log(`played ${(metadata.duration / 60).toFixed(1)} minutes offline: ${blocks} blocks`);
  __exit(0);
})().catch((error) => {
  console.log(`failed: ${error.message}`);
  __exit(1);
});
