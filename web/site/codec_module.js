// Which build of the codec the worker runs. scripts/web.sh builds two: the
// codec with its SSE2 forms compiled to WebAssembly SIMD (grp_codec_simd.js)
// and the plain one (grp_codec.js), for engines without SIMD. The SIMD build
// is taken where the engine validates a SIMD instruction and the module then
// starts; a module that fails to compile or start gives way to the plain one.
//
//   loadCodec(choice)  choice 'plain' forces the plain build; anything else
//                      detects. Resolves to { codec, kind }, kind 'simd' or
//                      'plain'.

// The smallest module that uses SIMD: one function () -> v128 whose body
// is i32.const 0, i8x16.splat.
const SIMD_PROBE = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,  // magic, version 1
  0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b,        // types: () -> v128
  0x03, 0x02, 0x01, 0x00,                          // functions: one of type 0
  0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00, 0xfd, 0x0f, 0x0b,  // its body
]);

export function hasSimd() {
  try {
    return WebAssembly.validate(SIMD_PROBE);
  } catch {
    return false;
  }
}

async function start(url) {
  const { default: create } = await import(url);
  return create();
}

export async function loadCodec(choice) {
  if (choice !== 'plain' && hasSimd()) {
    try {
      return { codec: await start('./grp_codec_simd.js'), kind: 'simd' };
    } catch {
      // the plain build below
    }
  }
  return { codec: await start('./grp_codec.js'), kind: 'plain' };
}
