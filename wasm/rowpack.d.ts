// rowpack-wasm: the rowpack PackBits row codec as a WebAssembly module.
// Every function but init() is synchronous and needs init() to have resolved.

/** Anything holding bytes: a Uint8Array, another typed array or DataView, or an ArrayBuffer. */
export type Bytes = ArrayBufferView | ArrayBuffer | SharedArrayBuffer;

/**
 * Loads the module once: from `source` if given (its URL, a fetch Response,
 * its bytes or a compiled module), else from rowpack.wasm beside rowpack.js.
 * Later calls return the same promise; a failed load may be retried.
 */
export function init(source?: string | URL | Response | ArrayBuffer | ArrayBufferView | WebAssembly.Module): Promise<void>;

export interface DecodeOptions {
  /** Decode into this array (at least rows x rowBytes long); the result is a view of it. */
  out?: Uint8Array;
  /**
   * true (the default): data that ends early throws a RowpackDataError.
   * false: the full result all the same, missing bytes 0, with `Told` fields.
   */
  strict?: boolean;
}

/** What a `strict: false` result tells of how much decoded. */
export interface Told {
  /** Rows decoded whole: all of them when the data held them. */
  rowsComplete: number;
  /** Decoded bytes the data did not hold, from the first one missing to the end (0 if none). */
  bytesMissing: number;
}

/**
 * Decodes `rows` rows of `rowBytes` bytes from PackBits `data`, a packet cut
 * by a row end carrying into the next row; bytes after the last row are
 * ignored. Returns rows x rowBytes bytes, in a new array or a view of
 * `options.out`; with `strict: false` and data that ends early, the same
 * with the bytes from the first one missing set to 0.
 * @throws {TypeError | RangeError} bad arguments, before any work
 * @throws {RowpackDataError} the data ends before the last row (strict)
 */
export function decode(data: Bytes, rows: number, rowBytes: number, options: DecodeOptions & { strict: false }): Uint8Array & Told;
export function decode(data: Bytes, rows: number, rowBytes: number, options?: DecodeOptions): Uint8Array;

/**
 * The runs of 1 (black) pixels of `rows` 1-bit rows of `width` pixels (each
 * row ceil(width / 8) bytes once decoded, most significant bit first), as
 * (row, first pixel, one past the last) triples in row order, left to right.
 * With `strict: false` and data that ends early, the pixels from the first
 * byte missing are 0.
 * @throws {TypeError | RangeError} bad arguments, before any work
 * @throws {RowpackDataError} the data ends before the last row (strict)
 */
export function runs(data: Bytes, rows: number, width: number, options: { strict: false }): Int32Array & Told;
export function runs(data: Bytes, rows: number, width: number, options?: { strict?: boolean }): Int32Array;

/**
 * Encodes rows of `rowBytes` bytes, back to back in `rows` (whose length is
 * a whole number of rows), each row on its own: the library's bytes exactly.
 * @throws {TypeError | RangeError} bad arguments, before any work
 */
export function encode(rows: Bytes, rowBytes: number): Uint8Array;

/**
 * Bytes of memory the module holds now. Its buffers are reused and grow to
 * the largest call so far, so this stays put over calls of sizes already seen.
 */
export function memoryBytes(): number;

/** PackBits data that ended before the rows asked for were decoded. */
export class RowpackDataError extends Error {
  constructor(row: number, rows: number, rowBytes: number, decodedInRow: number, partial?: Uint8Array | Int32Array);
  name: 'RowpackDataError';
  /** The row the data ended in (counted from 0). */
  row: number;
  /** Rows decoded in full: the same number as `row`. */
  rowsComplete: number;
  /** Decoded bytes the data did not hold: from the first one missing to the end of the last row. */
  bytesMissing: number;
  /** Bytes decoded in all: rowsComplete x rowBytes plus the part of the row that decoded. */
  bytesDecoded: number;
  /** The result with the missing bytes 0 (runs: the runs of what decoded): what strict: false returns. */
  partial: Uint8Array | Int32Array | undefined;
}
