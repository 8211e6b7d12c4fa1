// The shader view type "RiviRirezAzorozOzoz" made from JavaScript: the
// uniform dictionary of "updateUniforms", the spectrum reaching only the view
// that last received "shader", pausing, and "onError". Audio plays offline.
// run-shader-view-tests.sh checks the console lines that failed conversions write.

const shader = requireNativeModule('RiviRirezAzorozOzoz');
const hooks = requireNativeModule('ShaderViewTestHooks');
const LONG = 'file://' + `${shaderModuleFixtureDir}/long.flac`.split('/').map(encodeURIComponent).join('/');

const PLASMA = `
using namespace metal;
fragment float4 mainImage(FragmentIn in [[stage_in]], constant Uniforms &u [[buffer(0)]], constant int2 &size [[buffer(1)]]) {
    float2 p = in.position.xy / float2(size);
    return float4(p.x, p.y, u.spectrum[3], 1.0);
}`;

// waitFor with a condition that has to ask the native side.
async function until(condition, timeoutMs, message) {
  const start = Date.now();
  while (!(await condition())) {
    if (Date.now() - start > timeoutMs) throw new Error(`${message} (not within ${timeoutMs} ms)`);
    await sleep(5);
  }
}

const zeros = (n) => new Array(n).fill(0);
const round = (x) => Math.fround(x);

test('updateUniforms converts the dictionary, and a failure keeps the last good record', async () => {
  const view = createNativeView('RiviRirezAzorozOzoz', { frame: { x: 0, y: 0, width: 100, height: 100 } });
  const defaults = {
    iTime: 0, iResolution: [1024, 768], varFloat1: 0, varFloat2: 0, varFloat3: 0,
    varCumulativeFloat1: 0, varCumulativeFloat2: 0, varCumulativeFloat3: 0,
    color1: [0, 0, 0], color2: [0, 0, 0], color3: [0, 0, 0],
    intensity1: 0, intensity2: 0, intensity3: 0, bass: 0, cumulativeBass: 0, moveToMusic: 0, spectrum: zeros(64),
  };
  const seventy = Array.from({ length: 70 }, (_, i) => i + 1);
  const withText69 = seventy.slice(); withText69[69] = 'x';
  const withText3 = seventy.slice(); withText3[3] = 'x';
  // [name, dictionary, expected changes from the defaults, or null when the update fails]
  const cases = [
    ['empty', {}, {}],
    ['booleans and integers', { moveToMusic: true, varFloat1: 2, intensity2: false, bass: 0.1 }, { moveToMusic: 1, varFloat1: 2, bass: round(0.1) }],
    ['every scalar', { varFloat2: 0.5, varFloat3: -3, varCumulativeFloat1: 1, varCumulativeFloat2: 2, varCumulativeFloat3: 3, intensity1: 4, intensity3: 5, cumulativeBass: 6 },
      { varFloat2: 0.5, varFloat3: -3, varCumulativeFloat1: 1, varCumulativeFloat2: 2, varCumulativeFloat3: 3, intensity1: 4, intensity3: 5, cumulativeBass: 6 }],
    ['short colour', { color1: [1, 0.5] }, { color1: [1, 0.5, 0] }],
    ['text after the third colour element', { color2: [1, 0.5, 0.25, 'x'] }, { color2: [1, 0.5, 0.25] }],
    ['colour that is no array', { color3: 'red' }, {}],
    ['long spectrum', { spectrum: seventy }, { spectrum: seventy.slice(0, 64) }],
    ['text past the 64th spectrum element', { spectrum: withText69 }, { spectrum: seventy.slice(0, 64) }],
    ['resolution', { iResolutionX: 1080, iResolutionY: 1920 }, { iResolution: [1080, 1920] }],
    ['inexact and text resolution', { iResolutionX: 0.1, iResolutionY: '1920' }, {}],
    ['iTime and unknown keys', { iTime: 5, somethingElse: [1] }, {}],
    ['only varFloat2 after varFloat1', { varFloat2: 2 }, { varFloat2: 2 }],
    ['text scalar', { varFloat1: '1' }, null],
    ['text in a colour', { color1: [1, 'x'] }, null],
    ['text in the spectrum', { spectrum: withText3 }, null],
    ['null scalar', { intensity1: null }, null],
  ];
  let last = defaults;
  for (const [name, dictionary, changes] of cases) {
    // run-shader-view-tests.sh expects the console line right after this one.
    console.log(`uniform case: ${name}${changes ? '' : ' (fails)'}`);
    assertEqual(await view.updateUniforms(dictionary), undefined, name);
    const { pendingUniforms } = await hooks.viewState(view.tag);
    if (changes) last = { ...defaults, ...changes };
    assertDeepEqual(pendingUniforms, last, name);
  }
  view.remove();
});

test('the spectrum goes only to the view that last received "shader"', async () => {
  const errors = [];
  const onError = (e) => errors.push(e);
  const a = createNativeView('RiviRirezAzorozOzoz', { props: { shader: PLASMA, isPaused: true }, onError });
  const b = createNativeView('RiviRirezAzorozOzoz', { frame: { x: 10, y: 20, width: 50, height: 60 }, props: { isPaused: true } });
  const c = createNativeView('RiviRirezAzorozOzoz', { props: { isPaused: true } }); // never gets a shader
  b.setProps({ shader: PLASMA });
  await shader.init(false);
  await shader.setBandingOptions(16, 'logarithmic');
  await shader.load(LONG);
  await shader.play();
  const heard = (state) => state.spectrum.some((v) => v !== 0);
  await until(async () => heard(await hooks.viewState(b.tag)), 5000, 'view b never got a spectrum');
  const sb = await hooks.viewState(b.tag);
  assertDeepEqual(sb.spectrum.slice(16), zeros(48), '16 bands leave the rest 0');
  assert(!heard(await hooks.viewState(a.tag)), 'view a got a spectrum after b took the shader');
  assert(!heard(await hooks.viewState(c.tag)), 'view c got a spectrum without a shader');

  a.setProps({ shader: PLASMA });
  await until(async () => heard(await hooks.viewState(a.tag)), 5000, 'view a never got the spectrum back');
  await shader.pause();
  for (const v of [a, b, c]) v.remove();
  assertDeepEqual(errors, [], 'the shader failed');
  assertEqual(await hooks.viewState(a.tag), null, 'a removed view is no longer mounted');
});

test('isPaused holds the record; unpausing resumes iTime where it stopped', async () => {
  const view = createNativeView('RiviRirezAzorozOzoz', { props: { shader: PLASMA } });
  await until(async () => (await hooks.viewState(view.tag)).uniforms.iTime > 0.1, 3000, 'the view never ticked');
  view.setProps({ isPaused: true });
  // The setter queues the change once more on the main queue.
  await until(async () => (await hooks.viewState(view.tag)).isPaused, 3000, 'never paused');
  const paused = await hooks.viewState(view.tag);
  await sleep(200);
  const later = await hooks.viewState(view.tag);
  assertDeepEqual(later.uniforms, paused.uniforms, 'the record changed while paused');
  view.setProps({ isPaused: false });
  await until(async () => (await hooks.viewState(view.tag)).uniforms.iTime > paused.uniforms.iTime, 3000, 'iTime did not resume');
  const resumed = await hooks.viewState(view.tag);
  assert(resumed.uniforms.iTime < paused.uniforms.iTime + 0.15, `iTime jumped from ${paused.uniforms.iTime} to ${resumed.uniforms.iTime}`);
  view.remove();
});

test('a shader that does not compile reaches JavaScript as "onError"', async () => {
  const errors = [];
  const view = createNativeView('RiviRirezAzorozOzoz', { onError: (e) => errors.push(e) });
  view.setProps({ shader: 'fragment float4 mainImage() { return nothing; }' });
  await waitFor(() => errors.length > 0, 20000, 'no onError');
  assertEqual(typeof errors[0].message, 'string');
  assert(errors[0].message.includes('nothing'), errors[0].message);
  view.remove();
});

test('bad calls are refused with clear errors', async () => {
  assertThrows(() => createNativeView('NoSuchView'), /no native view type 'NoSuchView'/);
  assertThrows(() => createNativeView('RiviRirezAzorozOzoz', { props: { colour: 1 } }), /no property "colour"/);
  assertThrows(() => createNativeView('RiviRirezAzorozOzoz', { props: { isPaused: 'yes' } }), /isPaused/);
  assertThrows(() => createNativeView('RiviRirezAzorozOzoz', { onTap: () => {} }), /onTap/);
  assertThrows(() => createNativeView('RiviRirezAzorozOzoz', { frame: { x: 0, y: 0, width: -1, height: 1 } }), /negative/);
  const view = createNativeView('RiviRirezAzorozOzoz');
  await assertRejects(() => view.updateUniforms('not a dictionary'), /argument 1/);
  view.remove();
  assertThrows(() => view.setProps({ isPaused: true }), /removed/);
});
