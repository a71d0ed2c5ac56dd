// rowpack-wasm/geotiff: a PackBits decoder for geotiff.js (3.x), so that
// geotiff decodes its PackBits strips and tiles (compression 32773) with
// rowpack:
//
//   import { addDecoder } from 'geotiff';
//   import { register } from 'rowpack-wasm/geotiff';
//   register(addDecoder);
//
// geotiff calls the decoder once per strip or tile with its bytes. Each is
// decoded as rows of the image's width (a tile's width) in bits per pixel,
// rounded up to whole bytes, as TIFF lays them out; the 0x80 header is a
// no-op, as PackBits has it. Data that ends before the strip's or tile's last
// row throws a RowpackDataError (rowpack-wasm); bytes after it are ignored.

import { decode, init, RowpackDataError } from './rowpack.js';

/**
 * What the decoder needs from an image's directory: geotiff's own
 * parameters (tile or strip size, depth, planar configuration, predictor)
 * and the image's height, which tells how many rows the last strip holds.
 */
export async function decoderParameters(fileDirectory) {
  const tiled = !fileDirectory.hasTag('StripOffsets');
  const imageHeight = await fileDirectory.loadValue('ImageLength');
  return {
    tiled,
    imageHeight,
    tileWidth: await fileDirectory.loadValue(tiled ? 'TileWidth' : 'ImageWidth'),
    tileHeight: tiled
      ? await fileDirectory.loadValue('TileLength')
      : Math.min(await fileDirectory.loadValue('RowsPerStrip') || imageHeight, imageHeight),
    planarConfiguration: await fileDirectory.loadValue('PlanarConfiguration') || 1,
    bitsPerSample: await fileDirectory.loadValue('BitsPerSample'),
    predictor: await fileDirectory.loadValue('Predictor') || 1,
  };
}

// A decoder as geotiff calls one: constructed with decoderParameters' result,
// then decode() once per strip or tile. It does not import geotiff, so it
// applies no predictor itself; register() with geotiff's BaseDecoder wraps it
// in a subclass that does.
export default class RowpackDecoder {
  constructor(parameters) {
    this.parameters = parameters;
    const { tileWidth, bitsPerSample, planarConfiguration } = parameters;
    const depths = Array.from(ArrayBuffer.isView(bitsPerSample) || Array.isArray(bitsPerSample)
      ? bitsPerSample : [bitsPerSample]);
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
    const { tileHeight, tiled, imageHeight } = this.parameters;
    const out = new Uint8Array(tileHeight * this.rowBytes);
    // The last strip of an image may hold fewer rows than RowsPerStrip:
    // imageHeight mod RowsPerStrip of them. A strip that ends after exactly
    // that many is whole; the rows after it are never read.
    const shortRows = !tiled && imageHeight ? imageHeight % tileHeight : 0;
    const decoded = decode(buffer, tileHeight, this.rowBytes, { out, strict: false }).length;
    if (decoded !== out.length && !(shortRows && decoded === shortRows * this.rowBytes)) {
      const row = Math.floor(decoded / this.rowBytes);
      throw new RowpackDataError(row, tileHeight, this.rowBytes, decoded - row * this.rowBytes);
    }
    return out.buffer;
  }
}

/**
 * Registers the decoder for compression 32773 with geotiff's `addDecoder`,
 * to run on the calling thread (the module is loaded there, on first use).
 * Subclasses geotiff's BaseDecoder when given it, so that its predictor
 * handling applies: `register(addDecoder, BaseDecoder)`.
 */
export function register(addDecoder, BaseDecoder) {
  let Decoder = RowpackDecoder;
  if (BaseDecoder) {
    Decoder = class extends BaseDecoder {
      constructor(parameters) {
        super(parameters);
        this.rowpack = new RowpackDecoder(parameters);
      }

      decodeBlock(buffer) {
        return this.rowpack.decodeBlock(buffer);
      }
    };
  }
  addDecoder(32773, async () => Decoder, decoderParameters, false);
}
