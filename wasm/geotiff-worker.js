// A worker for geotiff.js's Pool that decodes PackBits with rowpack: geotiff's
// decoders with rowpack's registered for compression 32773, and geotiff's
// worker protocol (a job { compression, decoderParameters, buffer, ...extra }
// answered with { decoded, ...extra } or { error, ...extra }). geotiff and the
// module are loaded once, at the first message, and serve every job after.
//
// Started by createWorker() from rowpack-wasm/geotiff, whose first message
// may name the address geotiff is imported from; else it is 'geotiff'.

import { register } from './geotiff.js';
import { init } from './rowpack.js';

let ready = null;  // resolves to geotiff's getDecoder, rowpack registered and loaded

function load(from) {
  ready = Promise.all([import(from), init()]).then(([geotiff]) => {
    register(geotiff.addDecoder, geotiff.BaseDecoder);
    return geotiff.getDecoder;
  });
}

globalThis.addEventListener('message', async (event) => {
  if (!ready) load(event.data?.rowpackGeotiff ?? 'geotiff');
  if (event.data?.rowpackGeotiff !== undefined) return;
  const { compression, decoderParameters, buffer, ...extra } = event.data;
  try {
    const getDecoder = await ready;
    const decoder = await getDecoder(compression, decoderParameters);
    const decoded = await decoder.decode(buffer);
    globalThis.postMessage({ decoded, ...extra }, [decoded]);
  } catch (error) {
    globalThis.postMessage({ error: error instanceof Error ? error.message : String(error), ...extra });
  }
});
