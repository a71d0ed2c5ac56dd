// rowpack-wasm/geotiff: rowpack as geotiff.js's PackBits decoder (compression 32773).

/** geotiff's decoder parameters, with the image's height and whether it is tiled. */
export interface RowpackDecoderParameters {
  tiled: boolean;
  imageHeight: number;
  tileWidth: number;
  tileHeight: number;
  planarConfiguration: number;
  bitsPerSample: number | ArrayLike<number>;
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
  parameters: RowpackDecoderParameters;
  /** Bytes of one decoded row of a strip or tile. */
  rowBytes: number;
  /** decodeBlock, refusing a predictor (register with BaseDecoder for that). */
  decode(buffer: ArrayBufferLike): Promise<ArrayBuffer>;
  /**
   * One strip or tile's rows. Throws a RowpackDataError (from rowpack-wasm)
   * if its data ends before its last row.
   */
  decodeBlock(buffer: ArrayBufferLike): Promise<ArrayBuffer>;
}

/**
 * `register(addDecoder)` or `register(addDecoder, BaseDecoder)`, both from
 * geotiff: decodes compression 32773 with rowpack from then on, on the
 * calling thread; with BaseDecoder, geotiff's predictor handling applies too.
 */
export function register(
  addDecoder: (cases: number | number[], importFn: () => Promise<any>, parameterFn?: (fileDirectory: any) => Promise<any>, preferWorker?: boolean) => void,
  BaseDecoder?: new (parameters: any) => { decode(buffer: ArrayBufferLike): Promise<ArrayBufferLike> },
): void;
