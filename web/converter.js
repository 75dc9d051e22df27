// The JavaScript face of the WebAssembly build. scripts/build-web.sh appends
// this file to emscripten's glue (which defines createTmwModule), so that
// tmwgr2mo.mjs is one ES module with the library embedded in it.

const TMW_OK = 0;
const TMW_ERROR_NO_MEMORY = -1;
const TMW_ERROR_INVALID_INPUT = -3;
const INT32_MAX = 2147483647;
const INT32_MIN = -2147483648;

// ImageInfo of the wasm32 build: a 4-byte pointer, then twelve int32 fields
// (52 bytes). Offsets in 32-bit words.
const IMAGE_INFO_BYTES = 52;
const INFO = {
  data: 0, bitsPerPixel: 1, reserved: 2, width: 3, height: 4, stride: 5, dataSize: 6,
  xResolution: 7, yResolution: 8, left: 9, top: 10, right: 11, bottom: 12,
};
const OPTIONS_BYTES = 8;
// tmwclean.h: all three steps, and the 16-byte TmwCleanResult.
const TMWCLEAN_ALL = 7;
const CLEAN_RESULT_BYTES = 16;

function refusal(code, message) {
  const error = new Error(message);
  error.code = code;
  return error;
}

function isInt32(v) {
  return Number.isInteger(v) && v >= INT32_MIN && v <= INT32_MAX;
}

function int32Option(value, fallback, name) {
  if (value === undefined || value === null) return fallback;
  if (!isInt32(value)) {
    throw refusal(TMW_ERROR_INVALID_INPUT, `${name} must be a 32-bit integer, not ${value}`);
  }
  return value;
}

function resolutionOption(dpi) {
  if (dpi === undefined || dpi === null) return [300, 300];
  const pair = typeof dpi === 'number' ? [dpi, dpi] : Array.from(dpi);
  if (pair.length !== 2 || !pair.every(isInt32)) {
    throw refusal(TMW_ERROR_INVALID_INPUT,
      `dpi must be one 32-bit integer or two of them, not ${dpi}`);
  }
  return pair;
}

function rectOption(rect, width, height) {
  if (rect === undefined || rect === null) return [0, 0, width - 1, height - 1];
  const r = Array.from(rect);
  if (r.length !== 4 || !r.every(Number.isInteger)) {
    throw refusal(TMW_ERROR_INVALID_INPUT, `rect must be four integers [left, top, right, bottom]`);
  }
  const [left, top, right, bottom] = r;
  if (left < 0 || top < 0 || right < left || bottom < top || right >= width || bottom >= height) {
    throw refusal(TMW_ERROR_INVALID_INPUT,
      `rect [${r}] is not inside the ${width} x ${height} page (inclusive coordinates)`);
  }
  return r;
}

// The library's reason for refusing a conversion, in the words every face
// of the project gives (tmwscan_conversion_refusal).
function refusalReason(m, code, input, options) {
  const size = m._tmwscan_conversion_refusal(code, input, options, 0, 0);
  const text = m._malloc(size + 1);
  if (text === 0) return `the library refused the input (code ${code})`;
  try {
    m._tmwscan_conversion_refusal(code, input, options, text, size + 1);
    return m.UTF8ToString(text);
  } finally {
    m._free(text);
  }
}

// Converts `gray` (width * height samples, rows packed, 0 = black) with the
// library. Returns the 1-bit rows as the library lays them out; throws an
// Error with `code` -1 or -3 when the conversion is refused. Everything
// allocated inside the module is released before returning.
function convertWith(m, gray, width, height, options = {}) {
  if (!(gray instanceof Uint8Array || gray instanceof Uint8ClampedArray)) {
    throw refusal(TMW_ERROR_INVALID_INPUT, 'gray must be a Uint8Array of 8-bit samples');
  }
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1 ||
      width > INT32_MAX || height > INT32_MAX) {
    throw refusal(TMW_ERROR_INVALID_INPUT, `the page size ${width} x ${height} is not valid`);
  }
  if (gray.length !== width * height) {
    throw refusal(TMW_ERROR_INVALID_INPUT,
      `gray holds ${gray.length} samples, not ${width} x ${height} = ${width * height}`);
  }
  const [xResolution, yResolution] = resolutionOption(options.dpi);
  const regionMode = int32Option(options.regionMode, 0, 'regionMode');
  const density = int32Option(options.density, 0, 'density');
  const [left, top, right, bottom] = rectOption(options.rect, width, height);
  // options.clean: the clean-up stage on the whole page first, as
  // gray2mono --clean does, then the rectangle of the cleaned page.
  const clean = Boolean(options.clean);

  // Only the rectangle goes into the module: the library reads nothing else,
  // and a rectangle of the copy gives the same bits as one of the page.
  const rw = clean ? width : right - left + 1;
  const rh = clean ? height : bottom - top + 1;
  const records = m._malloc(2 * IMAGE_INFO_BYTES + OPTIONS_BYTES + CLEAN_RESULT_BYTES);
  const pixels = records === 0 ? 0 : m._malloc(rw * rh);
  let converted = false;  // the library allocated a result to release
  try {
    if (pixels === 0) {
      throw refusal(TMW_ERROR_NO_MEMORY,
        `out of memory: the WebAssembly module could not hold a ${rw} x ${rh} page`);
    }
    const heap = m.HEAPU8;
    if (clean) {
      heap.set(gray, pixels);
    } else if (rw === width) {
      heap.set(gray.subarray(top * width, (bottom + 1) * width), pixels);
    } else {
      for (let y = 0; y < rh; ++y) {
        const from = (top + y) * width + left;
        heap.set(gray.subarray(from, from + rw), pixels + y * rw);
      }
    }
    const cleanResult = records + 2 * IMAGE_INFO_BYTES + OPTIONS_BYTES;
    let skewDegrees = 0;
    if (clean) {
      const status = m._tmwclean_page(pixels, rw, rh, rw, xResolution, TMWCLEAN_ALL, pixels, cleanResult);
      if (status !== 0) {
        throw refusal(status === -1 ? TMW_ERROR_NO_MEMORY : TMW_ERROR_INVALID_INPUT,
          m.UTF8ToString(m._tmwclean_status_text(status)));
      }
      skewDegrees = new Int32Array(m.HEAPU8.buffer, cleanResult, 1)[0] / 1000;
    }
    const words = new Int32Array(m.HEAPU8.buffer, records, (2 * IMAGE_INFO_BYTES + OPTIONS_BYTES) / 4);
    words.fill(0);
    words[INFO.data] = pixels;
    words[INFO.bitsPerPixel] = 8;
    words[INFO.width] = rw;
    words[INFO.height] = rh;
    words[INFO.stride] = rw;
    words[INFO.dataSize] = rw * rh;
    words[INFO.xResolution] = xResolution;
    words[INFO.yResolution] = yResolution;
    words[INFO.left] = clean ? left : 0;
    words[INFO.top] = clean ? top : 0;
    words[INFO.right] = clean ? right : rw - 1;
    words[INFO.bottom] = clean ? bottom : rh - 1;
    const optionsAt = 2 * IMAGE_INFO_BYTES / 4;
    words[optionsAt] = regionMode;
    words[optionsAt + 1] = density;
    const input = records;
    const output = records + IMAGE_INFO_BYTES;
    const optionsRecord = records + 2 * IMAGE_INFO_BYTES;
    const code = m._Tmw_gray2mono(input, optionsRecord, output);
    if (code !== TMW_OK) {
      throw refusal(code, refusalReason(m, code, input, optionsRecord));
    }
    converted = true;
    // The heap may have grown during the call: take a fresh view.
    const out = new Int32Array(m.HEAPU8.buffer, output, IMAGE_INFO_BYTES / 4);
    const at = out[INFO.data] >>> 0;
    const result = {
      data: m.HEAPU8.slice(at, at + out[INFO.dataSize]),
      width: out[INFO.width],
      height: out[INFO.height],
      stride: out[INFO.stride],
      xResolution: out[INFO.xResolution],
      yResolution: out[INFO.yResolution],
    };
    if (clean) result.skewDegrees = skewDegrees;
    return result;
  } finally {
    // The result raster too, even when copying it out failed.
    if (converted) m._Tmw_gray2mono_free(0, 0, records + IMAGE_INFO_BYTES);
    if (pixels !== 0) m._free(pixels);
    if (records !== 0) m._free(records);
  }
}

// TmwScanOptions and TmwScanPage of the wasm32 build (tmwscan.h): two
// 64-bit limits and two int32 fields (24 bytes); a 4-byte pointer, four
// int32 fields and a 4-byte pointer (24 bytes).
const SCAN_OPTIONS_BYTES = 24;
const SCAN_PAGE_BYTES = 24;
// A page's limits in the module: the tool's pixel limit, and a memory limit
// well inside the module's 2 GB, so that a large page is refused from its
// header instead of failing an allocation.
const SCAN_MAX_PIXELS = 1000000000;
const SCAN_MAX_MEMORY = 1024 * 1024 * 1024;

// Reads a PNM or PAM file (`bytes`) with the tool's own reader compiled into
// the module: { gray, width, height, dpi, format } with the tool's gray
// samples (dpi is null: these formats state none). Throws an Error whose
// message is the tool's reason and whose `code` is the reader's status (-3
// for a file it refuses, -1 when memory is short).
function readScanWith(m, bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const records = m._malloc(SCAN_OPTIONS_BYTES + SCAN_PAGE_BYTES);
  let data = records === 0 ? 0 : m._malloc(Math.max(b.length, 1));
  let scan = 0;
  try {
    if (data === 0) {
      throw refusal(TMW_ERROR_NO_MEMORY, `out of memory: the WebAssembly module could not hold ${b.length} bytes`);
    }
    m.HEAPU8.set(b, data);
    const words = new Uint32Array(m.HEAPU8.buffer, records, (SCAN_OPTIONS_BYTES + SCAN_PAGE_BYTES) / 4);
    words.fill(0);
    words[0] = SCAN_MAX_PIXELS;
    words[2] = SCAN_MAX_MEMORY;
    // The reader keeps its own copy of the bytes.
    scan = m._tmwscan_open_memory(data, b.length, records);
    m._free(data);
    data = 0;
    if (scan === 0) throw refusal(TMW_ERROR_NO_MEMORY, 'out of memory: the WebAssembly module could not open the file');
    const fail = (status) => refusal(status, m.UTF8ToString(m._tmwscan_reason(scan)));
    if (m._tmwscan_status(scan) !== TMW_OK) throw fail(m._tmwscan_status(scan));
    const pageRecord = records + SCAN_OPTIONS_BYTES;
    const status = m._tmwscan_read_page(scan, 0, pageRecord);
    if (status !== TMW_OK) throw fail(status);
    const page = new Int32Array(m.HEAPU8.buffer, pageRecord, SCAN_PAGE_BYTES / 4);
    const [at, width, height, xDpi, yDpi] = [page[0] >>> 0, page[1], page[2], page[3], page[4]];
    const gray = m.HEAPU8.slice(at, at + width * height);
    const format = m.UTF8ToString(m._tmwscan_format(scan));
    m._tmwscan_free_page(pageRecord);
    return { gray, width, height, dpi: xDpi > 0 ? [xDpi, yDpi] : null, format };
  } finally {
    if (scan !== 0) m._tmwscan_close(scan);
    if (data !== 0) m._free(data);
    if (records !== 0) m._free(records);
  }
}

// Whether the module's own reader takes `bytes` (PNM and PAM, P1 to P7).
export function isScanFormat(bytes) {
  return bytes.length >= 2 && bytes[0] === 0x50 && bytes[1] >= 0x31 && bytes[1] <= 0x37;
}

// Loads the module (the WebAssembly code is embedded: no file is fetched).
export async function createConverter() {
  const m = await createTmwModule();
  return {
    convert: (gray, width, height, options) => convertWith(m, gray, width, height, options),
    readScan: (bytes) => readScanWith(m, bytes),
    grayFromRgba: (rgba, width, height) => grayFromRgbaWith(m, rgba, width, height),
    readResolution: (bytes) => readResolutionWith(m, bytes),
    // The emscripten module itself, for callers that build their own
    // descriptors (its _Tmw_gray2mono takes the 52-byte wasm32 ImageInfo).
    module: m,
  };
}

// ---- Gray samples and resolution of pages the browser decodes, as gray2mono reads them ----

// RGBA samples (as a canvas gives them) to gray by the readers' own rule
// (tmwscan_gray_from_rgb): BT.601 luma with integer rounding, then alpha
// composited onto white.
function grayFromRgbaWith(m, rgba, width, height) {
  const count = width * height;
  if (!Number.isInteger(count) || rgba.length !== 4 * count) {
    throw refusal(TMW_ERROR_INVALID_INPUT, `rgba holds ${rgba.length} samples, not 4 x ${count}`);
  }
  const samples = m._malloc(Math.max(rgba.length, 1));
  const gray = samples === 0 ? 0 : m._malloc(Math.max(count, 1));
  try {
    if (gray === 0) {
      throw refusal(TMW_ERROR_NO_MEMORY, `out of memory: the WebAssembly module could not hold a ${width} x ${height} page`);
    }
    m.HEAPU8.set(rgba, samples);
    m._tmwscan_gray_from_rgb(samples, count, 4, gray);
    return m.HEAPU8.slice(gray, gray + count);
  } finally {
    if (gray !== 0) m._free(gray);
    if (samples !== 0) m._free(samples);
  }
}

// The resolution a PNG (pHYs) or JPEG (JFIF, else EXIF) file states, read
// from its headers by the readers' rules and rounding
// (tmwscan_stated_resolution): [x, y] in dots per inch, or null.
function readResolutionWith(m, bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const out = m._malloc(8);
  const data = out === 0 ? 0 : m._malloc(Math.max(b.length, 1));
  try {
    if (data === 0) {
      throw refusal(TMW_ERROR_NO_MEMORY, `out of memory: the WebAssembly module could not hold ${b.length} bytes`);
    }
    m.HEAPU8.set(b, data);
    const stated = m._tmwscan_stated_resolution(data, b.length, out, out + 4);
    const dpi = new Int32Array(m.HEAPU8.buffer, out, 2);
    return stated ? [dpi[0], dpi[1]] : null;
  } finally {
    if (data !== 0) m._free(data);
    if (out !== 0) m._free(out);
  }
}

// ---- Writing results ----

// Binary PBM (P4) of a result, as gray2mono writes it.
export function encodePbm(result) {
  const { width, height, stride, data } = result;
  const header = new TextEncoder().encode(`P4\n${width} ${height}\n`);
  const rowBytes = Math.ceil(width / 8);
  const out = new Uint8Array(header.length + rowBytes * height);
  out.set(header, 0);
  for (let y = 0; y < height; ++y) {
    out.set(data.subarray(y * stride, y * stride + rowBytes), header.length + y * rowBytes);
  }
  return out;
}

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; ++i) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, body) {
  const chunk = new Uint8Array(12 + body.length);
  const view = new DataView(chunk.buffer);
  view.setUint32(0, body.length);
  for (let i = 0; i < 4; ++i) chunk[4 + i] = type.charCodeAt(i);
  chunk.set(body, 8);
  view.setUint32(8 + body.length, crc32(chunk.subarray(4, 8 + body.length)));
  return chunk;
}

async function deflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

// 1-bit gray PNG (0 = black) with pHYs, as gray2mono writes it; the pixels
// are the same, the compressed bytes may differ.
export async function encodePng(result) {
  const { width, height, stride, data } = result;
  const rowBytes = Math.ceil(width / 8);
  const raw = new Uint8Array((rowBytes + 1) * height);
  for (let y = 0; y < height; ++y) {
    const to = y * (rowBytes + 1);
    raw[to] = 0;  // filter type None
    for (let i = 0; i < rowBytes; ++i) raw[to + 1 + i] = ~data[y * stride + i];
  }
  const header = new Uint8Array(13);
  const hv = new DataView(header.buffer);
  hv.setUint32(0, width);
  hv.setUint32(4, height);
  header.set([1, 0, 0, 0, 0], 8);  // 1 bit, gray, deflate, no filter, no interlace
  const perMetre = (dpi) => Math.floor(dpi * (1.0 / 0.0254) + 0.5);
  const xPpm = perMetre(result.xResolution);
  const yPpm = perMetre(result.yResolution);
  const parts = [
    new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
  ];
  // pHYs holds 1 .. 2^32 - 1 pixels per metre; a resolution outside that
  // is left out rather than wrapped.
  if (xPpm >= 1 && yPpm >= 1 && xPpm <= 0xffffffff && yPpm <= 0xffffffff) {
    const phys = new Uint8Array(9);
    const pv = new DataView(phys.buffer);
    pv.setUint32(0, xPpm);
    pv.setUint32(4, yPpm);
    phys[8] = 1;
    parts.push(pngChunk('pHYs', phys));
  }
  parts.push(pngChunk('IDAT', await deflate(raw)), pngChunk('IEND', new Uint8Array(0)));
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
