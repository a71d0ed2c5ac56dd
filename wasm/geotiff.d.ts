// rowpack-wasm/geotiff: rowpack as geotiff.js's PackBits decoder (compression 32773).

/** geotiff's decoder parameters (RowsPerStrip bounded by the image's height). */
export interface RowpackDecoderParameters {
  tileWidth: number;
  tileHeight: number;
  planarConfiguration: number;
  /** Absent: 1, TIFF's default. */
  bitsPerSample?: number | ArrayLike<number>;
  predictor: number;
}

/** Reads those parameters from an image's directory (geotiff's ImageFileDirectory). */
export function decoderParameters(fileDirectory: {
  hasTag(name: string): boolean;
  loadValue(name: string): Promise<any>;
}): Promise<RowpackDecoderParameters>;

/** The decoder geotiff constructs once per read and calls once per strip or tile. */
export default class RowpackDecoder {
  constructor(parameters: RowpackDecoderParameters);
  /**
   * The parameters it was made with, typed as geotiff's BaseDecoder has them,
   * so that the class is a geotiff decoder to TypeScript too (geotiff passes
   * bitsPerSample undefined when the tag is absent, whatever its type says).
   */
  parameters: RowpackDecoderParameters & { bitsPerSample: number | number[] | Uint8Array | Uint16Array | Uint32Array };
  /** Bytes of one decoded row of a strip or tile. */
  rowBytes: number;
  /** decodeBlock, refusing a predictor (register with BaseDecoder for that). */
  decode(buffer: ArrayBufferLike): Promise<ArrayBuffer>;
  /**
   * One strip or tile's rows. Data that ends exactly at a row's end is a
   * whole strip of that many rows (an image's short last strip); data that
   * ends inside a row, or before the first, throws a RowpackDataError (from
   * rowpack-wasm).
   */
  decodeBlock(buffer: ArrayBufferLike): Promise<ArrayBuffer>;
}

/**
 * `register(addDecoder)` or `register(addDecoder, BaseDecoder)`, both from
 * geotiff: decodes compression 32773 with rowpack from then on, on the
 * calling thread; with BaseDecoder, geotiff's predictor handling applies too.
 * `{ workers: true }`: in the workers of a geotiff Pool made with createWorker().
 */
export function register(
  addDecoder: (cases: number | number[], importFn: () => Promise<any>, parameterFn?: (fileDirectory: any) => Promise<any>, preferWorker?: boolean) => void,
  BaseDecoder?: new (parameters: any) => { decode(buffer: ArrayBufferLike): Promise<ArrayBufferLike> },
  options?: { workers?: boolean },
): void;

/**
 * A worker for a geotiff Pool whose workers decode PackBits with rowpack:
 * `new Pool(8, () => createWorker(Worker))` (the browser's Worker, or
 * web-worker's in Node). It imports 'geotiff', or `geotiffURL` (geotiff's
 * module build) when given.
 */
export function createWorker<W>(Worker?: new (url: URL, options: { type: 'module' }) => W, geotiffURL?: string | URL): W;
