// The viewer: a TIFF from the file picker, a drop or the `?tiff=` address
// is read by geotiff.js with rowpack as its PackBits decoder and drawn on
// the canvas, with its size and the time it took to decode.
import { register } from 'rowpack-wasm/geotiff';

const { addDecoder, BaseDecoder, fromArrayBuffer } = globalThis.GeoTIFF;
register(addDecoder, BaseDecoder);

const canvas = document.getElementById('canvas');
const status = document.getElementById('status');
const drop = document.getElementById('drop');

function say(text, error = false) {
  status.textContent = text;
  status.classList.toggle('error', error);
}

// TIFF's default BitsPerSample is 1, and a bilevel page may leave the tag
// out; geotiff reads no default, so the viewer puts it in the directory.
function supplyDefaults(image) {
  const directory = image.fileDirectory;
  if (!directory.hasTag('BitsPerSample')) {
    directory.actualizedFields.set(258, Array(image.getSamplesPerPixel()).fill(1));
  }
}

// The image as the canvas's 8-bit RGBA, from geotiff's samples at their own
// depth (readRasters), each scaled once to 0-255: grey min-is-black and
// min-is-white, RGB, a palette, and an alpha sample where ExtraSamples says
// there is one (associated alpha is divided out: the canvas's is not). Other
// kinds go through geotiff's readRGB, which gives 8 bits.
async function toImageData(image) {
  const width = image.getWidth();
  const height = image.getHeight();
  const directory = image.fileDirectory;
  const photometric = directory.getValue('PhotometricInterpretation');
  const out = new ImageData(width, height);
  if (![0, 1, 2, 3].includes(photometric)) {
    const rgb = await image.readRGB({ interleave: true });
    for (let i = 0; i < width * height; ++i) {
      out.data.set(rgb.subarray(3 * i, 3 * i + 3), 4 * i);
      out.data[4 * i + 3] = 255;
    }
    return out;
  }
  const samples = image.getSamplesPerPixel();
  const max = 2 ** image.getBitsPerSample(0) - 1;
  const level = (v) => Math.round((v * 255) / max);
  const colours = photometric === 2 ? 3 : 1;
  const extra = directory.getValue('ExtraSamples');
  const alphaKind = samples > colours && extra ? extra[0] : 0;  // 1 associated, 2 unassociated
  const map = photometric === 3 ? await directory.loadValue('ColorMap') : null;
  const raster = await image.readRasters({ interleave: true });
  for (let i = 0, p = 0; i < width * height; ++i, p += samples) {
    let rgb;
    if (photometric === 2) {
      rgb = [level(raster[p]), level(raster[p + 1]), level(raster[p + 2])];
    } else if (map) {
      const n = map.length / 3;
      rgb = [map[raster[p]] >> 8, map[n + raster[p]] >> 8, map[2 * n + raster[p]] >> 8];
    } else {
      const grey = level(raster[p]);
      rgb = photometric === 0 ? [255 - grey, 255 - grey, 255 - grey] : [grey, grey, grey];
    }
    let alpha = 255;
    if (alphaKind === 1 || alphaKind === 2) {
      alpha = level(raster[p + colours]);
      if (alphaKind === 1) rgb = rgb.map((c) => (alpha ? Math.min(255, Math.round((c * 255) / alpha)) : 0));
    }
    out.data.set(rgb, 4 * i);
    out.data[4 * i + 3] = alpha;
  }
  return out;
}

async function show(name, bytes) {
  document.body.dataset.state = 'decoding';
  say(`${name}: decoding...`);
  try {
    const tiff = await fromArrayBuffer(bytes);
    const image = await tiff.getImage();
    supplyDefaults(image);
    const compression = image.fileDirectory.getValue('Compression');
    const start = performance.now();
    const pixels = await toImageData(image);
    const ms = performance.now() - start;
    canvas.width = pixels.width;
    canvas.height = pixels.height;
    canvas.getContext('2d').putImageData(pixels, 0, 0);
    say(`${name}: ${pixels.width} x ${pixels.height} pixels, ${image.getSamplesPerPixel()} x ${image.getBitsPerSample(0)} bits, `
      + `${bytes.byteLength} bytes, compression ${compression}${compression === 32773 ? ' (PackBits, rowpack)' : ''}; `
      + `decoded in ${ms.toFixed(1)} ms`);
    document.body.dataset.state = 'shown';
  } catch (error) {
    say(`${name}: ${error.message}`, true);
    document.body.dataset.state = 'failed';
  }
}

async function showFile(file) {
  await show(file.name, await file.arrayBuffer());
}

document.getElementById('file').addEventListener('change', (event) => {
  if (event.target.files[0]) showFile(event.target.files[0]);
});
drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  if (event.dataTransfer.files[0]) showFile(event.dataTransfer.files[0]);
});

const wanted = new URLSearchParams(location.search).get('tiff');
if (wanted) {
  fetch(wanted)
    .then((response) => {
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      return response.arrayBuffer();
    })
    .then((bytes) => show(wanted, bytes))
    .catch((error) => { say(`${wanted}: ${error.message}`, true); document.body.dataset.state = 'failed'; });
} else {
  document.body.dataset.state = 'ready';
}
