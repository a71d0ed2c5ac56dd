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

// geotiff's RGB samples (any depth) as the canvas's 8-bit RGBA.
function toImageData(rgb, width, height, maxValue) {
  const image = new ImageData(width, height);
  const scale = maxValue > 255 ? 255 / maxValue : 1;
  for (let i = 0, j = 0; i < width * height; ++i, j += 3) {
    image.data[4 * i] = Math.round(rgb[j] * scale);
    image.data[4 * i + 1] = Math.round(rgb[j + 1] * scale);
    image.data[4 * i + 2] = Math.round(rgb[j + 2] * scale);
    image.data[4 * i + 3] = 255;
  }
  return image;
}

async function show(name, bytes) {
  document.body.dataset.state = 'decoding';
  say(`${name}: decoding...`);
  try {
    const tiff = await fromArrayBuffer(bytes);
    const image = await tiff.getImage();
    const compression = image.fileDirectory.getValue('Compression');
    const start = performance.now();
    const rgb = await image.readRGB({ interleave: true });
    const ms = performance.now() - start;
    const width = image.getWidth();
    const height = image.getHeight();
    const bits = image.getBitsPerSample();
    canvas.width = width;
    canvas.height = height;
    canvas.getContext('2d').putImageData(toImageData(rgb, width, height, 2 ** Math.max(8, bits) - 1), 0, 0);
    say(`${name}: ${width} x ${height} pixels, ${image.getSamplesPerPixel()} x ${bits} bits, `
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
