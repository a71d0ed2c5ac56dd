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
  /** true (the default): data that ends early throws a RowpackDataError. false: return what decoded. */
  strict?: boolean;
}

/**
 * Decodes `rows` rows of `rowBytes` bytes from PackBits `data`, a packet cut
 * by a row end carrying into the next row; bytes after the last row are
 * ignored. Returns rows x rowBytes bytes, in a new array or a view of
 * `options.out`; with `strict: false` and data that ends early, only the
 * bytes that decoded (rowsComplete whole rows, then part of the next).
 * @throws {TypeError | RangeError} bad arguments, before any work
 * @throws {RowpackDataError} the data ends before the last row (strict)
 */
export function decode(data: Bytes, rows: number, rowBytes: number, options?: DecodeOptions): Uint8Array;

/**
 * The runs of 1 (black) pixels of `rows` 1-bit rows of `width` pixels (each
 * row ceil(width / 8) bytes once decoded, most significant bit first), as
 * (row, first pixel, one past the last) triples in row order, left to right.
 * @throws {TypeError | RangeError} bad arguments, before any work
 * @throws {RowpackDataError} the data ends before the last row
 */
export function runs(data: Bytes, rows: number, width: number): Int32Array;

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
  name: 'RowpackDataError';
  /** The row the data ended in (counted from 0). */
  row: number;
  /** Rows decoded in full: the same number as `row`. */
  rowsComplete: number;
  /** Bytes of that row that the data did not reach. */
  bytesMissing: number;
  /** Bytes decoded in all: rowsComplete x rowBytes plus the part of the row that decoded. */
  bytesDecoded: number;
}
