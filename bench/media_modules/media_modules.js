// Times the media modules from JavaScript inside the runner; run by
// run-bench.sh, which sets benchMode and benchInput. Prints one line:
//   extract MS        one "extractAudioFromVideo" call, start to settlement
//   duration MS VALUE the mean of 100 "getVideoDuration" calls made one after another
(async () => {
  if (benchMode === 'extract') {
    const module = requireNativeModule('AudioFromVideo');
    const start = Date.now();
    await module.extractAudioFromVideo(benchInput);
    console.log(`extract ${Date.now() - start}`);
  } else {
    const calls = 100;
    let value;
    const start = Date.now();
    for (let i = 0; i < calls; i++) value = await NativeModules.VideoDuration.getVideoDuration(benchInput);
    console.log(`duration ${((Date.now() - start) / calls).toFixed(2)} ${value}`);
  }
  __exit(0);
})();
