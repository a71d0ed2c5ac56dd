// rowpack-wasm/geotiff: a PackBits decoder for geotiff.js (3.x), so that
// geotiff decodes its PackBits strips and tiles (compression 32773) with
// rowpack:
//
//   import { addDecoder, BaseDecoder } from 'geotiff';
//   import { register } from 'rowpack-wasm/geotiff';
//   register(addDecoder, BaseDecoder);
//
// geotiff calls the decoder once per strip or tile with its bytes. Each is
// decoded as rows of the image's width (a tile's width) in bits per pixel,
// rounded up to whole bytes, as TIFF lays them out; the 0x80 header is a
// no-op, as PackBits has it. Data that ends exactly at a row's end is a whole
// strip of that many rows (an image's last strip holds fewer rows than
// RowsPerStrip when its height is not a multiple of it); data that ends
// inside a row, or before the first, throws a RowpackDataError (rowpack-wasm).
// Bytes after the last row are ignored.

import { decode, init, RowpackDataError } from './rowpack.js';

/**
 * What the decoder needs from an image's directory: geotiff's own
 * parameters (tile or strip size, depth, planar configuration, predictor),
 * RowsPerStrip bounded by the image's height.
 */
export async function decoderParameters(fileDirectory) {
  const tiled = !fileDirectory.hasTag('StripOffsets');
  const imageHeight = await fileDirectory.loadValue('ImageLength');
  return {
    tileWidth: await fileDirectory.loadValue(tiled ? 'TileWidth' : 'ImageWidth'),
    tileHeight: tiled
      ? await fileDirectory.loadValue('TileLength')
      : Math.min(await fileDirectory.loadValue('RowsPerStrip') || imageHeight, imageHeight),
    planarConfiguration: await fileDirectory.loadValue('PlanarConfiguration') || 1,
    bitsPerSample: await fileDirectory.loadValue('BitsPerSample'),
    predictor: await fileDirectory.loadValue('Predictor') || 1,
  };
}

// A decoder as geotiff calls one: constructed with decoderParameters' result
// (or geotiff's own parameters), then decode() once per strip or tile. It
// does not import geotiff, so it applies no predictor itself; register() with
// geotiff's BaseDecoder wraps it in a subclass that does.
export default class RowpackDecoder {
  constructor(parameters) {
    this.parameters = parameters;
    const { tileWidth, bitsPerSample, planarConfiguration } = parameters;
    // BitsPerSample defaults to 1 in TIFF; geotiff passes no value when the tag is absent.
    const given = bitsPerSample ?? 1;
    const depths = Array.from(ArrayBuffer.isView(given) || Array.isArray(given) ? given : [given]);
    const bits = planarConfiguration === 2 ? depths[0] : depths.reduce((a, b) => a + b, 0);
    this.rowBytes = Math.ceil((tileWidth * bits) / 8);
  }

  /** Decodes one strip or tile (no predictor); resolves to an ArrayBuffer of its rows. */
  async decode(buffer) {
    if (this.parameters.predictor !== 1) {
      throw new Error('rowpack: a predictor needs register(addDecoder, BaseDecoder)');
    }
    return this.decodeBlock(buffer);
  }

  /** Decodes one strip or tile; resolves to an ArrayBuffer of its rows. */
  async decodeBlock(buffer) {
    await init();
    const { rowBytes } = this;
    const { tileHeight } = this.parameters;
    // No more rows than the data can hold (a PackBits packet of 2 bytes or
    // more gives at most 128), so that a RowsPerStrip of 2^32 - 1, TIFF's
    // "the whole image", asks for no more memory than the strip can fill.
    const rows = rowBytes ? Math.min(tileHeight, Math.floor((64 * buffer.byteLength) / rowBytes) + 1) : tileHeight;
    const out = decode(buffer, rows, rowBytes, { strict: false });
    const whole = out.rowsComplete;
    if (whole < tileHeight) {
      const atRowEnd = out.bytesMissing === (rows - whole) * rowBytes;
      if (!atRowEnd || whole === 0) {
        const inRow = rows * rowBytes - out.bytesMissing - whole * rowBytes;
        throw new RowpackDataError(whole, tileHeight, rowBytes, inRow, out);
      }
    }
    return out.buffer;
  }
}

// The decoder class to register: RowpackDecoder, or with geotiff's
// BaseDecoder a subclass of it that applies the predictor.
function decoderClass(BaseDecoder) {
  if (!BaseDecoder) return RowpackDecoder;
  return class extends BaseDecoder {
    constructor(parameters) {
      super(parameters);
      this.rowpack = new RowpackDecoder(parameters);
    }

    decodeBlock(buffer) {
      return this.rowpack.decodeBlock(buffer);
    }
  };
}

/**
 * Registers the decoder for compression 32773 with geotiff's `addDecoder`.
 * Subclasses geotiff's BaseDecoder when given it, so that its predictor
 * handling applies: `register(addDecoder, BaseDecoder)`. It runs on the
 * calling thread (the module loaded there, on first use), or with
 * `{ workers: true }` in the workers of a geotiff Pool made with
 * createWorker(), where rowpack decodes too.
 */
export function register(addDecoder, BaseDecoder, { workers = false } = {}) {
  const Decoder = decoderClass(BaseDecoder);
  addDecoder(32773, async () => Decoder, decoderParameters, workers);
}

/**
 * A worker for a geotiff Pool whose workers decode PackBits with rowpack
 * (and the rest with geotiff's decoders), made with `Worker` (the browser's,
 * or web-worker's in Node): `new Pool(8, () => createWorker(Worker))`, with
 * `register(addDecoder, BaseDecoder, { workers: true })`. The worker imports
 * geotiff as 'geotiff', or from `geotiffURL` (its module build, e.g.
 * import.meta.resolve('geotiff')) when given.
 */
export function createWorker(Worker = globalThis.Worker, geotiffURL = undefined) {
  const worker = new Worker(new URL('./geotiff-worker.js', import.meta.url), { type: 'module' });
  if (geotiffURL !== undefined) worker.postMessage({ rowpackGeotiff: String(geotiffURL) });
  return worker;
}
