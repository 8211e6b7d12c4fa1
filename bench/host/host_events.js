// Events carrying a 512-number array, sent from a C++ thread as fast as it
// can, to one JavaScript listener: the rate at which they are delivered.
// Run: build/bin/tessivane-host-test bench/host/host_events.js
const probe = requireNativeModule('FrameworkProbe');

(async () => {
  let received = 0;
  let lastLength = 0;
  const subscription = probe.addListener('onData', (body) => {
    received++;
    lastLength = body.values.length;
  });
  await probe.sendFromThread('onData', 2000, 512); // warm-up
  while (received < 2000) await new Promise((r) => setTimeout(r, 1));

  const count = 100000;
  received = 0;
  const start = probe.now();
  await probe.sendFromThread('onData', count, 512);
  const sent = probe.now();
  while (received < count) await new Promise((r) => setTimeout(r, 1));
  const end = probe.now();
  subscription.remove();
  const seconds = (end - start) / 1e6;
  console.log(`events of 512 numbers: ${count} delivered in ${seconds.toFixed(2)} s = ${Math.round(count / seconds)}/s ` +
    `(sender done after ${((sent - start) / 1e6).toFixed(2)} s; last array length ${lastLength})`);
  __exit(0);
})();
