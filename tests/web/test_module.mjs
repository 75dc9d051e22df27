// The WebAssembly module under Node: the corpus converts exactly, refusals
// carry their codes, huge geometries are refused without wrapping 32-bit
// sizes, memory does not grow over repeated calls, and PNM and PAM are read
// by the tool's own reader with its gray and its reasons.
//   node --test tests/web/test_module.mjs
// TMW_WEB_OUT: the folder scripts/build-web.sh built (default build-web/);
// TMW_CORPUS_PAGES: the unpacked corpus pages (default build/corpus/pages,
// where the native build's tests unpack them).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const out = process.env.TMW_WEB_OUT || path.join(root, 'build-web');
const pages = process.env.TMW_CORPUS_PAGES || path.join(root, 'build', 'corpus', 'pages');
const corpus = path.join(root, 'tests', 'data', 'corpus');

const { createConverter, isScanFormat, encodePbm } =
  await import(pathToFileURL(path.join(out, 'tmwgr2mo.mjs')).href);
const tmw = await createConverter();

function readTable(name) {
  const lines = readFileSync(path.join(corpus, name), 'utf8').split('\n');
  const header = lines[0].replace(/^#/, '').split('\t');
  return lines.slice(1).filter((l) => l.trim() !== '').map((l) => {
    const fields = l.split('\t');
    return Object.fromEntries(header.map((h, i) => [h, fields[i]]));
  });
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const pageCache = new Map();
function page(name) {
  if (!pageCache.has(name)) pageCache.set(name, tmw.readScan(readFileSync(path.join(pages, name))));
  return pageCache.get(name);
}

test('every corpus case converts to its expected raster', () => {
  const expected = new Map(readTable('expected.tsv').map((e) => [e.id, e]));
  const cases = readTable('cases.tsv');
  assert.ok(cases.length > 60);
  for (const c of cases) {
    const want = expected.get(c.id);
    const { gray, width, height } = page(c.page);
    const options = {
      dpi: [Number(c.xResolution), Number(c.yResolution)],
      regionMode: Number(c.regionMode),
      density: Number(c.density),
      rect: c.rect === 'full' ? undefined : c.rect.split(',').map(Number),
    };
    if (Number(want.rc) !== 0) {
      assert.throws(() => tmw.convert(gray, width, height, options),
        (e) => e.code === Number(want.rc), c.id);
      continue;
    }
    const r = tmw.convert(gray, width, height, options);
    assert.deepEqual([r.width, r.height, r.stride, r.data.length],
      [want.width, want.height, want.stride, want.dataSize].map(Number), c.id);
    assert.equal(sha256(r.data), want.sha256, c.id);
    assert.deepEqual([r.xResolution, r.yResolution], options.dpi, c.id);
  }
});

test('refused inputs throw an Error with the return code and the reason', () => {
  const gray = new Uint8Array(40 * 30).fill(200);
  const cases = [
    [{ dpi: -25 }, -3, /x resolution of -25/],
    [{ rect: [0, 0, 40, 29] }, -3, /not inside the 40 x 30 page/],
    [{ rect: [5, 5, 4, 10] }, -3, /not inside/],
    [{ rect: [0, 0, 1] }, -3, /four integers/],
    [{ dpi: 300.5 }, -3, /dpi must be/],
    [{ dpi: [300] }, -3, /dpi must be/],
    [{ density: 2 ** 31 }, -3, /density must be a 32-bit integer/],
    [{ regionMode: 'one' }, -3, /regionMode must be/],
  ];
  for (const [options, code, message] of cases) {
    assert.throws(() => tmw.convert(gray, 40, 30, options),
      (e) => e instanceof Error && e.code === code && message.test(e.message), JSON.stringify(options));
  }
  assert.throws(() => tmw.convert(gray, 41, 30), (e) => e.code === -3 && /holds 1200 samples/.test(e.message));
  assert.throws(() => tmw.convert([1, 2, 3], 3, 1), (e) => e.code === -3 && /Uint8Array/.test(e.message));
  const wide = new Uint8Array(32768).fill(100);
  assert.throws(() => tmw.convert(wide, 32768, 1, { regionMode: 0 }),
    (e) => e.code === -3 && /32767/.test(e.message));
  assert.equal(tmw.convert(wide, 32768, 1, { regionMode: -1 }).stride, 4096);
});

test('defaults: 300 dpi, region mode 0, density 0, the whole page; one dpi for both', () => {
  const { gray, width, height } = page('crop300-clean.pgm');
  const plain = tmw.convert(gray, width, height);
  const spelled = tmw.convert(gray, width, height, { dpi: 300, regionMode: 0, density: 0 });
  assert.deepEqual(plain, spelled);
  assert.deepEqual([plain.xResolution, plain.yResolution], [300, 300]);
  const cases = readTable('cases.tsv');
  const expected = new Map(readTable('expected.tsv').map((e) => [e.id, e]));
  assert.ok(cases.some((c) => c.id === 'crop300-clean-m0'));
  assert.equal(sha256(plain.data), expected.get('crop300-clean-m0').sha256);
});

// Descriptors written by hand into the module's memory, so that geometries
// far beyond any buffer reach the library's own checks (it refuses them
// before reading a pixel).
test('huge geometries are refused in 64-bit arithmetic, not wrapped in 32-bit sizes', () => {
  const m = tmw.module;
  const INT32_MAX = 2147483647;
  const info = m._malloc(2 * 52 + 8);
  const pixels = m._malloc(16);
  const call = ({ stride, left = 0, top = 0, right, bottom, regionMode = -1 }) => {
    const w = new Int32Array(m.HEAPU8.buffer, info, 28).fill(0);
    w[0] = pixels; w[1] = 8; w[5] = stride; w[7] = 300; w[8] = 300;
    w[9] = left; w[10] = top; w[11] = right; w[12] = bottom;
    w[26] = regionMode;
    const rc = m._Tmw_gray2mono(info, info + 104, info + 52);
    if (rc === 0) m._Tmw_gray2mono_free(0, 0, info + 52);
    return rc;
  };
  try {
    const cases = [
      // The result would be 2 GB: 131072 bytes a row, 16384 rows.
      [{ stride: 1 << 20, right: (1 << 20) - 1, bottom: (1 << 14) - 1 }, -3],
      // Both sides at the end of the 32-bit range: the products wrap in 32 bits.
      [{ stride: INT32_MAX, right: INT32_MAX - 1, bottom: INT32_MAX - 1 }, -3],
      [{ stride: INT32_MAX, left: 1, right: INT32_MAX - 1, top: 1, bottom: INT32_MAX - 1 }, -3],
      // Rows of 256 MB whose 1-bit size fits, times 8 rows, does not.
      [{ stride: INT32_MAX, right: INT32_MAX - 1, bottom: 7 }, -3],
      // The region stage's side limit.
      [{ stride: 40000, right: 32767, bottom: 0, regionMode: 0 }, -3],
      [{ stride: 40000, right: 0, bottom: 32767, regionMode: 1 }, -3],
      // Just under 2 GB of result: accepted, then the allocation fails
      // cleanly in a module of at most 2 GB.
      [{ stride: 1 << 20, right: (1 << 20) - 1, bottom: (1 << 14) - 2 }, -1],
    ];
    for (const [geometry, code] of cases) {
      assert.equal(call(geometry), code, JSON.stringify(geometry));
    }
  } finally {
    m._free(pixels);
    m._free(info);
  }
});

test('a thousand calls on an A4 page leave the module memory as it was', () => {
  const { gray, width, height } = page('a4-300-uneven.pgm');
  assert.ok(width * height > 8e6);
  const first = tmw.convert(gray, width, height, { regionMode: 1 });
  const bytes = tmw.module.HEAPU8.buffer.byteLength;
  for (let i = 0; i < 1000; ++i) tmw.convert(gray, width, height, { regionMode: -1 });
  for (let i = 0; i < 5; ++i) assert.deepEqual(tmw.convert(gray, width, height, { regionMode: 1 }), first);
  assert.equal(tmw.module.HEAPU8.buffer.byteLength, bytes);
  // Blocks of the same size come back at the same address: nothing leaked in between.
  const probe = tmw.module._malloc(width * height);
  tmw.module._free(probe);
  tmw.convert(gray, width, height, { regionMode: -1 });
  const again = tmw.module._malloc(width * height);
  tmw.module._free(again);
  assert.equal(again, probe);
});

test('the gray rule, the PNM and PAM reader, the resolution reader and the PBM writer', () => {
  // Luma with integer rounding, alpha onto white.
  const rgba = new Uint8Array([
    255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 77, 77, 77, 255, 0, 0, 0, 0, 0, 0, 0, 128,
  ]);
  assert.deepEqual(Array.from(tmw.grayFromRgba(rgba, 6, 1)), [76, 150, 29, 77, 255, 127]);
  assert.throws(() => tmw.grayFromRgba(rgba, 5, 1), (e) => e.code === -3);
  const cases = [
    ['P5 2 1 255 raw', [0x50, 0x35, 0x0a, 0x32, 0x20, 0x31, 0x0a, 0x32, 0x35, 0x35, 0x0a, 0, 200], [0, 200]],
    ['P2 plain, comment', Buffer.from('P2\n# note\n3 1\n15\n0 15 7\n'), [0, 255, 119]],
    ['P1 touching digits', Buffer.from('P1\n4 1\n1001\n'), [0, 255, 255, 0]],
    ['P4 raw', Buffer.concat([Buffer.from('P4\n3 2\n'), Buffer.from([0xa0, 0x40])]), [0, 255, 0, 255, 0, 255]],
    ['P5 16-bit', Buffer.concat([Buffer.from('P5\n2 1\n65535\n'), Buffer.from([0x80, 0x00, 0xff, 0xff])]), [128, 255]],
    ['P6 colour', Buffer.concat([Buffer.from('P6\n1 1\n255\n'), Buffer.from([255, 0, 0])]), [76]],
    ['P7 gray with alpha', Buffer.concat([Buffer.from('P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\n' +
      'TUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n'), Buffer.from([0, 255, 0, 128])]), [0, 127]],
  ];
  for (const [name, bytes, gray] of cases) {
    assert.ok(isScanFormat(bytes), name);
    const read = tmw.readScan(bytes);
    assert.deepEqual(Array.from(read.gray), gray, name);
    assert.equal(read.format, 'PNM', name);
    assert.equal(read.dpi, null, name);
  }
  assert.throws(() => tmw.readScan(Buffer.from('GIF89a')), (e) => e.code === -3 && /not read by the web module/.test(e.message));
  const phys = (x, y, unit) => Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]), Buffer.from('IHDR'),
    Buffer.alloc(17), Buffer.from([0, 0, 0, 9]), Buffer.from('pHYs'),
    Buffer.from([x >>> 24, (x >> 16) & 255, (x >> 8) & 255, x & 255, y >>> 24, (y >> 16) & 255, (y >> 8) & 255, y & 255, unit]),
    Buffer.alloc(4),
  ]);
  const jfif = (unit, x, y) => Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1, 1,
    unit, x >> 8, x & 255, y >> 8, y & 255, 0, 0, 0xff, 0xda]);
  // An aspect-only JFIF with an EXIF resolution of 200 dpi: the tool takes
  // the EXIF one.
  const exif = Buffer.from([0x49, 0x49, 0x2a, 0, 8, 0, 0, 0, 3, 0,
    0x1a, 0x01, 5, 0, 1, 0, 0, 0, 50, 0, 0, 0, 0x1b, 0x01, 5, 0, 1, 0, 0, 0, 58, 0, 0, 0,
    0x28, 0x01, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 200, 0, 0, 0, 1, 0, 0, 0, 200, 0, 0, 0, 1, 0, 0, 0]);
  const withExif = Buffer.concat([jfif(0, 1, 1).subarray(0, 20), Buffer.from([0xff, 0xe1, 0, exif.length + 8]),
    Buffer.from('Exif\0\0', 'latin1'), exif, Buffer.from([0xff, 0xda])]);
  for (const [bytes, want] of [
    [withExif, [200, 200]],
    [phys(11811, 11811, 1), [300, 300]],
    [phys(7874, 0, 1), [200, 200]],
    [phys(11811, 11811, 0), null],
    [jfif(1, 600, 400), [600, 400]],
    [jfif(2, 118, 118), [300, 300]],
    [jfif(0, 1, 1), null],
    [Buffer.from('P5\n1 1\n255\n\x00'), null],
  ]) {
    assert.deepEqual(tmw.readResolution(bytes), want);
  }
  const pbm = encodePbm({ width: 9, height: 2, stride: 4, data: new Uint8Array([1, 2, 0, 0, 3, 0x80, 0, 0]) });
  assert.deepEqual(Array.from(pbm), [...Buffer.from('P4\n9 2\n'), 1, 2, 3, 0x80]);
});

// The module's reader is the tool's: the same bits from the same file, and
// the same reason for a file the tool refuses.
const tool = process.env.TMW_GRAY2MONO;
test('PNM and PAM give the tool\'s bits and the tool\'s reasons', { skip: !tool && 'TMW_GRAY2MONO names the tool' }, () => {
  const scratch = mkdtempSync(path.join(os.tmpdir(), 'tmw-web-'));
  try {
    const { gray, width, height } = page('crop300-clean.pgm');
    const w = Math.min(width, 300);
    const h = Math.min(height, 200);
    const crop = new Uint8Array(w * h);
    for (let y = 0; y < h; ++y) crop.set(gray.subarray(y * width, y * width + w), y * w);
    const alpha = Uint8Array.from(crop, (v, i) => (i % 7 === 0 ? 90 : 255));
    const pam = Buffer.concat([Buffer.from(`P7\n# scanned\nWIDTH ${w}\nHEIGHT ${h}\nDEPTH 2\nMAXVAL 255\n` +
      'TUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n'), Buffer.from(Uint8Array.from({ length: 2 * w * h },
      (_, i) => (i % 2 ? alpha[i >> 1] : crop[i >> 1])))]);
    const plain = Buffer.from(`P2\n# comment\n${w} ${h}\n# maxval\n1000\n` +
      Array.from(crop, (v) => Math.trunc((v * 1000) / 255)).join(' ') + '\n');
    const good = { 'alpha.pam': pam, 'plain.pgm': plain, 'raw.pgm': Buffer.concat([Buffer.from(`P5 ${w} ${h} 255\n`), crop]) };
    for (const [name, bytes] of Object.entries(good)) {
      const file = path.join(scratch, name);
      writeFileSync(file, bytes);
      const run = spawnSync(tool, ['-q', '-f', 'pbm', '--dpi', '300', file, '-'], { maxBuffer: 1 << 26 });
      assert.equal(run.status, 0, `${name}: ${run.stderr}`);
      const read = tmw.readScan(bytes);
      assert.deepEqual(Buffer.from(encodePbm(tmw.convert(read.gray, read.width, read.height, { dpi: 300 }))),
        run.stdout, name);
    }
    const bad = {
      'short.pgm': Buffer.from('P5\n2 2\n255\n\x00'),
      'maxval.ppm': Buffer.from('P3\n1 1\n0\n0 0 0\n'),
      'over.pgm': Buffer.from('P2\n1 1\n10\n11\n'),
      'depth.pam': Buffer.from('P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n\x00\x00\x00\x00\x00'),
      'header.pam': Buffer.from('P7\nWIDTH 1\n'),
      'empty.pgm': Buffer.alloc(0),
    };
    for (const [name, bytes] of Object.entries(bad)) {
      const file = path.join(scratch, name);
      writeFileSync(file, bytes);
      const run = spawnSync(tool, ['-q', '--dpi', '300', file, path.join(scratch, 'out.pbm')], { encoding: 'utf8' });
      assert.equal(run.status, 1, name);
      const line = run.stderr.trim().split('\n').pop();
      assert.throws(() => tmw.readScan(bytes), (e) => e.code === -3 && line === `gray2mono: ${file}: ${e.message}`,
        `${name}: ${line}`);
    }
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
});

test('clean: the clean-up stage then the conversion give the tool\'s --clean bits, a rectangle of the cleaned page too',
  { skip: !tool && 'TMW_GRAY2MONO names the tool' }, () => {
    const scratch = mkdtempSync(path.join(os.tmpdir(), 'tmw-web-'));
    try {
      const file = path.join(pages, 'crop300-stains.pgm');
      const { gray, width, height } = page('crop300-stains.pgm');
      for (const rect of [null, [10, 20, 250, 180]]) {
        const args = ['-q', '-f', 'pbm', '--dpi', '300', '--clean', '--stats'];
        if (rect) args.push('--rect', rect.join(','));
        const run = spawnSync(tool, [...args, file, path.join(scratch, 'out.pbm')], { encoding: 'utf8' });
        assert.equal(run.status, 0, run.stderr);
        const result = tmw.convert(gray, width, height, { dpi: 300, clean: true, rect });
        assert.deepEqual(Buffer.from(encodePbm(result)), readFileSync(path.join(scratch, 'out.pbm')));
        assert.equal(result.skewDegrees, JSON.parse(run.stdout).skewDegrees);
      }
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
  });
