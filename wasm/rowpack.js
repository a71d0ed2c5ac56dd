// rowpack-wasm: the rowpack PackBits row codec, compiled to WebAssembly.
//
// The module (rowpack.wasm) is the library itself with a few C functions that
// drive its CQdPackBits codec over a CQdMemoryStream (glue.cpp); this file
// loads it, checks arguments, copies bytes in and out, and turns the codec's
// shortfall into a RowpackDataError. After `await init()` every call is
// synchronous. Results are always the caller's own arrays: the module's memory
// moves when it grows, so nothing returned is a view of it.

const MAX_BYTES = 0x7fffffff; // the most bytes one call decodes, encodes or reads

let instance = null;
let loading = null;
let failed = 0; // what a call of the module returns when it had no memory (its rowpack_failed())

/**
 * Data that ended before the rows asked for were decoded: `rowsComplete`
 * rows decoded whole, `bytesMissing` decoded bytes the data did not hold
 * (from the first one missing to the end), and `partial`, the result with
 * those bytes 0 (for runs(), the runs of what decoded): what `strict: false`
 * returns.
 */
export class RowpackDataError extends Error {
  constructor(row, rows, rowBytes, decodedInRow, partial) {
    const total = rows * rowBytes;
    const decoded = row * rowBytes + decodedInRow;
    super(`rowpack: the data ran out in row ${row} of ${rows}: ${total - decoded} of ${total} decoded bytes `
      + `are missing (${row} ${row === 1 ? 'row' : 'rows'} complete)`);
    this.name = 'RowpackDataError';
    this.row = row;
    this.rowsComplete = row;
    this.bytesMissing = total - decoded;
    this.bytesDecoded = decoded;
    this.partial = partial;
  }
}

// The module needs two functions from its host: a note that memory grew (the
// views are made afresh after every call anyway) and the exit an abort ends in.
const imports = {
  env: { emscripten_notify_memory_growth() {} },
  wasi_snapshot_preview1: {
    proc_exit(code) {
      throw new WebAssembly.RuntimeError(`rowpack: the module aborted (${code})`);
    },
  },
};

const isResponse = (value) => typeof Response === 'function' && value instanceof Response;

async function instantiate(source) {
  if (source instanceof WebAssembly.Module) return WebAssembly.instantiate(source, imports);
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) {
    return (await WebAssembly.instantiate(source, imports)).instance;
  }
  const url = source ?? new URL('./rowpack.wasm', import.meta.url);
  if (typeof process === 'object' && process.versions?.node && String(url).startsWith('file:')) {
    const { readFile } = await import('node:fs/promises');
    return (await WebAssembly.instantiate(await readFile(new URL(url)), imports)).instance;
  }
  const response = isResponse(source) ? source : await fetch(url);
  if (!response.ok) throw new Error(`rowpack: cannot load ${response.url || url}: HTTP ${response.status}`);
  return (await WebAssembly.instantiate(await response.arrayBuffer(), imports)).instance;
}

/**
 * Loads the module, once: from `source` if given (a URL, a Response, the
 * module's bytes or a compiled WebAssembly.Module), else from rowpack.wasm
 * beside this file. Later calls return the same promise.
 */
export function init(source) {
  if (!loading) {
    loading = instantiate(source).then((loaded) => {
      loaded.exports._initialize();
      failed = loaded.exports.rowpack_failed() >>> 0;
      instance = loaded.exports;
    });
    loading.catch(() => { loading = null; });
  }
  return loading;
}

function loaded() {
  if (!instance) throw new Error('rowpack: the module is not loaded: await init() first');
  return instance;
}

function bytesOf(data, name) {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer || (typeof SharedArrayBuffer === 'function' && data instanceof SharedArrayBuffer)) {
    return new Uint8Array(data);
  }
  throw new TypeError(`rowpack: ${name} must be a Uint8Array, another typed array or an ArrayBuffer`);
}

function count(value, name) {
  if (typeof value !== 'number') throw new TypeError(`rowpack: ${name} must be a number`);
  if (!Number.isInteger(value) || value < 0 || value > MAX_BYTES) {
    throw new RangeError(`rowpack: ${name} must be a whole number from 0 to ${MAX_BYTES}, not ${value}`);
  }
  return value;
}

function product(rows, rowBytes, what) {
  const bytes = rows * rowBytes;
  if (bytes > MAX_BYTES) throw new RangeError(`rowpack: ${what} of ${bytes} bytes is more than ${MAX_BYTES}`);
  return bytes;
}

// Copies `bytes` into the module's input buffer.
function copyIn(m, bytes) {
  const at = m.rowpack_input(bytes.length);
  if (!at) throw new RangeError(`rowpack: no memory for ${bytes.length} bytes of input`);
  new Uint8Array(m.memory.buffer, at, bytes.length).set(bytes);
}

/**
 * Bytes of memory the module holds now: its buffers grow to the largest call
 * so far and are reused, so this stays put over calls of sizes already seen.
 */
export function memoryBytes() {
  return loaded().memory.buffer.byteLength;
}

// With `strict: false` a result tells how much decoded: `rowsComplete` (all
// rows when the data held them) and `bytesMissing` (0 then).
function told(result, rowsComplete, bytesMissing) {
  return Object.assign(result, { rowsComplete, bytesMissing });
}

function strictOption(options) {
  if (options === null || typeof options !== 'object') throw new TypeError('rowpack: options must be an object');
  const { strict = true } = options;
  if (typeof strict !== 'boolean') throw new TypeError('rowpack: strict must be true or false');
  return strict;
}

/**
 * Decodes `rows` rows of `rowBytes` bytes each from PackBits `data`; a packet
 * cut by a row end carries into the next row, and bytes after the last row
 * are ignored. Returns a Uint8Array of rows x rowBytes bytes: a new one, or a
 * view of `options.out` (a Uint8Array at least that long) when given. If the
 * data ends early, throws a RowpackDataError; with `strict: false` returns
 * the rows all the same, the bytes from the first one missing set to 0, and
 * the result's `rowsComplete` and `bytesMissing` tell how much decoded.
 */
export function decode(data, rows, rowBytes, options = {}) {
  const bytes = bytesOf(data, 'data');
  count(rows, 'rows');
  count(rowBytes, 'rowBytes');
  const size = product(rows, rowBytes, 'the output');
  const strict = strictOption(options);
  const { out } = options;
  if (out !== undefined && !(out instanceof Uint8Array)) throw new TypeError('rowpack: out must be a Uint8Array');
  if (out !== undefined && out.length < size) {
    throw new RangeError(`rowpack: out holds ${out.length} bytes; ${rows} rows of ${rowBytes} need ${size}`);
  }
  if (bytes.length > MAX_BYTES) throw new RangeError(`rowpack: data of more than ${MAX_BYTES} bytes`);

  const m = loaded();
  copyIn(m, bytes);
  const at = m.rowpack_output(size);
  if (!at) throw new RangeError(`rowpack: no memory for ${size} bytes of output`);
  const complete = m.rowpack_decode(bytes.length, rows, rowBytes) >>> 0;
  const result = out ? out.subarray(0, size) : new Uint8Array(size);
  result.set(new Uint8Array(m.memory.buffer, at, size));
  if (complete === rows) return strict ? result : told(result, rows, 0);
  const error = new RowpackDataError(complete, rows, rowBytes, m.rowpack_cut_decoded() >>> 0, result);
  if (strict) throw error;
  return told(result, complete, error.bytesMissing);
}

/**
 * The runs of black (1) pixels of `rows` 1-bit rows of `width` pixels from
 * PackBits `data` (rows of ceil(width / 8) bytes, most significant bit first):
 * an Int32Array of (row, first pixel, one past the last) triples, row by row,
 * left to right. If the data ends early, throws a RowpackDataError; with
 * `strict: false` returns the runs with the pixels from the first byte
 * missing set to 0, `rowsComplete` and `bytesMissing` as decode() has them.
 */
export function runs(data, rows, width, options = {}) {
  const bytes = bytesOf(data, 'data');
  count(rows, 'rows');
  count(width, 'width');
  const rowBytes = Math.ceil(width / 8);
  product(rows, rowBytes, 'the image');
  const strict = strictOption(options);
  if (bytes.length > MAX_BYTES) throw new RangeError(`rowpack: data of more than ${MAX_BYTES} bytes`);

  const m = loaded();
  copyIn(m, bytes);
  const complete = m.rowpack_runs(bytes.length, rows, width) >>> 0;
  if (complete === failed) throw new RangeError('rowpack: no memory for the run lists');
  const n = 3 * (m.rowpack_runs_count() >>> 0);
  const result = new Int32Array(m.memory.buffer, m.rowpack_runs_data(), n).slice();
  if (complete === rows) return strict ? result : told(result, rows, 0);
  const error = new RowpackDataError(complete, rows, rowBytes, m.rowpack_cut_decoded() >>> 0, result);
  if (strict) throw error;
  return told(result, complete, error.bytesMissing);
}

/**
 * Encodes `rows`, a Uint8Array (or another typed array or ArrayBuffer) of rows
 * of `rowBytes` bytes each, back to back, one PackBits row after another:
 * the same bytes as the library's encoder. No packet crosses a row end.
 */
export function encode(rows, rowBytes) {
  const bytes = bytesOf(rows, 'rows');
  count(rowBytes, 'rowBytes');
  if (rowBytes === 0 ? bytes.length !== 0 : bytes.length % rowBytes !== 0) {
    throw new RangeError(`rowpack: ${bytes.length} bytes are not whole rows of ${rowBytes} bytes`);
  }
  if (bytes.length > MAX_BYTES) throw new RangeError(`rowpack: rows of more than ${MAX_BYTES} bytes`);

  const m = loaded();
  copyIn(m, bytes);
  const size = m.rowpack_encode(rowBytes ? bytes.length / rowBytes : 0, rowBytes) >>> 0;
  if (size === failed) throw new RangeError('rowpack: no memory for the encoded rows');
  return new Uint8Array(m.memory.buffer, m.rowpack_encoded_data(), size).slice();
}
