// The page: scripts/build-web.sh inlines it after the module, whose exports
// (createConverter, isScanFormat, encodePbm, encodePng) are in scope here.
async function startPage() {
  const $ = (id) => document.getElementById(id);
  const views = [$('view-gray'), $('view-mono')];
  const canvases = { gray: $('canvas-gray'), mono: $('canvas-mono') };
  const state = { page: null, result: null, name: 'page', zoom: 1, conversions: 0 };
  document.body.dataset.conversions = '0';

  const tmw = await createConverter();
  document.body.dataset.ready = 'true';

  function showStatus(text, isError = false) {
    $('status').textContent = text;
    $('status').className = isError ? 'error' : '';
  }

  // Decodes a file to gray samples: PNM and PAM by the tool's own reader in
  // the module, everything else through the browser, taking the samples as
  // stored (no colour management).
  async function decode(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (isScanFormat(bytes)) return tmw.readScan(bytes);
    let bitmap;
    try {
      bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    } catch (e) {
      throw new Error(`this browser cannot decode ${file.name || 'the file'} as an image`);
    }
    const { width, height } = bitmap;
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    const rgba = context.getImageData(0, 0, width, height).data;
    return { gray: tmw.grayFromRgba(rgba, width, height), width, height, dpi: tmw.readResolution(bytes) };
  }

  function drawGray(page) {
    const c = canvases.gray;
    c.width = page.width;
    c.height = page.height;
    const context = c.getContext('2d');
    const image = context.createImageData(page.width, page.height);
    const px = image.data;
    for (let i = 0, j = 0; i < page.gray.length; ++i, j += 4) {
      px[j] = px[j + 1] = px[j + 2] = page.gray[i];
      px[j + 3] = 255;
    }
    context.putImageData(image, 0, 0);
  }

  function drawMono(result) {
    const c = canvases.mono;
    c.width = result.width;
    c.height = result.height;
    const context = c.getContext('2d');
    const image = context.createImageData(result.width, result.height);
    const px = new Uint32Array(image.data.buffer);
    const black = 0xff000000;  // little-endian RGBA: opaque black
    const white = 0xffffffff;
    for (let y = 0; y < result.height; ++y) {
      const row = y * result.stride;
      for (let x = 0; x < result.width; ++x) {
        px[y * result.width + x] = (result.data[row + (x >> 3)] & (0x80 >> (x & 7))) ? black : white;
      }
    }
    context.putImageData(image, 0, 0);
  }

  function applyZoom() {
    if (!state.page) return;
    const choice = $('zoom').value;
    if (choice === 'fit') {
      const box = views[0].getBoundingClientRect();
      state.zoom = Math.min(box.width / state.page.width, box.height / state.page.height, 1);
    } else {
      state.zoom = Number(choice);
    }
    for (const c of [canvases.gray, canvases.mono]) {
      c.style.width = `${Math.round(c.width * state.zoom)}px`;
      c.style.height = `${Math.round(c.height * state.zoom)}px`;
    }
  }

  function readDpi(id) {
    const v = Number($(id).value);
    return Number.isInteger(v) && v >= 1 && v <= 1000000 ? v : null;
  }

  function convert() {
    if (!state.page) return;
    const dpiX = readDpi('dpi-x');
    const dpiY = readDpi('dpi-y');
    if (dpiX === null || dpiY === null) {
      showStatus('dpi must be a whole number from 1 to 1000000', true);
      return;
    }
    const options = {
      dpi: [dpiX, dpiY],
      regionMode: Number($('region-mode').value),
      density: Number($('density').value),
      clean: $('clean').checked,
    };
    const { gray, width, height } = state.page;
    try {
      const start = performance.now();
      const result = tmw.convert(gray, width, height, options);
      const elapsed = performance.now() - start;
      state.result = result;
      drawMono(result);
      applyZoom();
      const turned = result.skewDegrees ? `, turned back by ${result.skewDegrees} degrees` : '';
      $('time').textContent =
        `Converted in ${elapsed.toFixed(1)} ms (${width} x ${height}, in this browser${turned})`;
      showStatus('');
      $('download-png').disabled = false;
      $('download-pbm').disabled = false;
    } catch (e) {
      state.result = null;
      $('download-png').disabled = true;
      $('download-pbm').disabled = true;
      showStatus(`Not converted: ${e.message}`, true);
    }
    document.body.dataset.conversions = String(++state.conversions);
  }

  async function open(file) {
    showStatus(`Reading ${file.name}…`);
    try {
      const page = await decode(file);
      state.page = page;
      state.name = (file.name || 'page').replace(/\.[^.]*$/, '') || 'page';
      const [x, y] = page.dpi || [300, 300];
      $('dpi-x').value = String(x);
      $('dpi-y').value = String(y);
      $('dpi-note').hidden = page.dpi !== null;
      drawGray(page);
      convert();
    } catch (e) {
      showStatus(`Cannot open ${file.name}: ${e.message}`, true);
      document.body.dataset.conversions = String(++state.conversions);
    }
  }

  function download(bytes, suffix, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const a = document.createElement('a');
    a.href = url;
    a.download = `${state.name}-bw.${suffix}`;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }

  $('file').addEventListener('change', () => {
    const file = $('file').files[0];
    if (file) open(file);
  });
  $('region-mode').addEventListener('change', convert);
  $('clean').addEventListener('change', convert);
  $('density').addEventListener('input', () => {
    $('density-value').textContent = $('density').value;
    convert();
  });
  for (const id of ['dpi-x', 'dpi-y']) {
    $(id).addEventListener('change', () => {
      $('dpi-note').hidden = true;
      convert();
    });
  }
  $('zoom').addEventListener('change', applyZoom);
  window.addEventListener('resize', () => { if ($('zoom').value === 'fit') applyZoom(); });
  $('download-pbm').addEventListener('click', () => {
    if (state.result) download(encodePbm(state.result), 'pbm', 'image/x-portable-bitmap');
  });
  $('download-png').addEventListener('click', async () => {
    if (state.result) download(await encodePng(state.result), 'png', 'image/png');
  });

  // The bundled 300 dpi sample page (examples/sample-300dpi.png), which
  // scripts/build-web.sh embeds as TMW_SAMPLE_PAGE, at one click.
  $('sample').addEventListener('click', () => {
    const bytes = Uint8Array.from(atob(TMW_SAMPLE_PAGE), (c) => c.charCodeAt(0));
    open(new File([bytes], 'sample-300dpi.png', { type: 'image/png' }));
  });

  // Dropping a file anywhere on the page opens it.
  let dragDepth = 0;
  window.addEventListener('dragenter', (e) => { e.preventDefault(); ++dragDepth; document.body.classList.add('dragging'); });
  window.addEventListener('dragleave', () => { if (--dragDepth <= 0) { dragDepth = 0; document.body.classList.remove('dragging'); } });
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => {
    e.preventDefault();
    dragDepth = 0;
    document.body.classList.remove('dragging');
    const file = e.dataTransfer && e.dataTransfer.files[0];
    if (file) open(file);
  });

  // One pan for both sides: scrolling or dragging either view moves both,
  // and ctrl + wheel zooms both about the pointer.
  let syncing = false;
  for (const view of views) {
    view.addEventListener('scroll', () => {
      if (syncing) return;
      syncing = true;
      for (const other of views) {
        if (other !== view) {
          other.scrollLeft = view.scrollLeft;
          other.scrollTop = view.scrollTop;
        }
      }
      syncing = false;
    });
    let drag = null;
    view.addEventListener('pointerdown', (e) => {
      drag = { x: e.clientX, y: e.clientY, left: view.scrollLeft, top: view.scrollTop };
      view.setPointerCapture(e.pointerId);
      view.classList.add('panning');
    });
    view.addEventListener('pointermove', (e) => {
      if (!drag) return;
      view.scrollLeft = drag.left - (e.clientX - drag.x);
      view.scrollTop = drag.top - (e.clientY - drag.y);
    });
    const endDrag = () => { drag = null; view.classList.remove('panning'); };
    view.addEventListener('pointerup', endDrag);
    view.addEventListener('pointercancel', endDrag);
    view.addEventListener('wheel', (e) => {
      if (!e.ctrlKey || !state.page) return;
      e.preventDefault();
      const box = view.getBoundingClientRect();
      const px = (view.scrollLeft + e.clientX - box.left) / state.zoom;
      const py = (view.scrollTop + e.clientY - box.top) / state.zoom;
      const steps = [0.125, 0.25, 0.5, 1, 2, 4, 8];
      const next = e.deltaY < 0 ? steps.find((s) => s > state.zoom * 1.001)
                                : [...steps].reverse().find((s) => s < state.zoom / 1.001);
      if (!next) return;
      let option = [...$('zoom').options].find((o) => Number(o.value) === next);
      if (!option) {
        option = new Option(`${next * 100}%`, String(next));
        $('zoom').add(option);
      }
      $('zoom').value = option.value;
      applyZoom();
      view.scrollLeft = px * state.zoom - (e.clientX - box.left);
      view.scrollTop = py * state.zoom - (e.clientY - box.top);
    }, { passive: false });
  }
}

startPage().catch((e) => {
  const status = document.getElementById('status');
  status.textContent = `The converter could not start: ${e.message} ` +
    '(it needs WebAssembly with SIMD: Chromium 91, Firefox 89, Safari 16.4 or later)';
  status.className = 'error';
});
