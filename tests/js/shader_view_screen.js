// End to end: music playing in real time under a full-screen shader view
// whose lower half draws `spectrum` and `bass` and whose upper half depends
// on nothing: screenshots a second apart differ below and match above.

const shader = requireNativeModule('RiviRirezAzorozOzoz');
const hooks = requireNativeModule('ShaderViewTestHooks');
const LONG = 'file://' + `${shaderModuleFixtureDir}/long.flac`.split('/').map(encodeURIComponent).join('/');

const SOURCE = `
using namespace metal;
fragment float4 mainImage(FragmentIn in [[stage_in]], constant Uniforms &u [[buffer(0)]], constant int2 &size [[buffer(1)]]) {
    float2 uv = in.position.xy / float2(size);
    if (uv.y < 0.5) return float4(0.2, 0.4, 0.6, 1.0);
    int band = min(int(uv.x * 16.0), 15);
    float level = u.spectrum[band] / (1.0 + u.spectrum[band]);
    float bar = step(1.0 - level * 0.5, uv.y);
    return float4(bar, u.bass / (1.0 + u.bass), 0.3, 1.0);
}`;

test('screenshots a second apart differ where the spectrum is drawn and match elsewhere', async () => {
  const errors = [];
  const view = createNativeView('RiviRirezAzorozOzoz', { props: { shader: SOURCE }, onError: (e) => errors.push(e) });
  await shader.init(false);
  await shader.setBandingOptions(16, 'logarithmic');
  await shader.load(LONG);
  await shader.play();
  await sleep(1000);
  const top = () => hooks.screenDigest(0, 0, 390, 400);
  const bottom = () => hooks.screenDigest(0, 444, 390, 400);
  const first = { top: await top(), bottom: await bottom() };
  await sleep(1000);
  const second = { top: await top(), bottom: await bottom() };
  await shader.pause();
  view.remove();
  assertDeepEqual(errors, [], 'the shader failed');
  assertEqual(second.top, first.top, 'the part that depends on nothing changed');
  assert(second.bottom !== first.bottom, 'the spectrum part did not change in a second of music');
});
