#!/usr/bin/env node
// The real program in xterm.js with its image addon, in headless Chromium:
// the program runs in a pseudo-terminal whose output the page's terminal
// shows and whose input is the terminal's onData (keys and the terminal's
// own replies). The answers are typed as key events, the orbit on the
// screenshot is compared pixel by pixel with the one computed here, then a
// key must end the program with status 0 and the terminal's modes as before.
//
// Usage: node run.js KRINGELBOLD stable|beta
// Exits 77 (skipped) when Chromium is not installed, or when it does not
// start; under CI=true the latter fails.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { pathToFileURL } = require('url');

const SKIP = 77;
// How long the picture may take to show, and to go after the key, however
// loaded the machine: the checks end as soon as it is right.
const PICTURE_TIMEOUT_MS = 20000;
const GONE_TIMEOUT_MS = 10000;
const BLUE = [0, 0, 170];
const COLUMNS = 80;
const ROWS = 24;
// a = 1, b = 0.98 spirals into the fixed point x = y = 1/0.98 (eigenvalues of
// modulus sqrt(0.98)); x stays positive all the way, so the map is linear.
const A = 1, B = 0.98, X0 = 1.5, Y0 = 1.5, XMIN = 0.4, XMAX = 1.7, YMIN = 0.4, YMAX = 1.7;
const ANSWERS = [
  ['Erster Parameter (a):', '1'],
  ['Zweiter Parameter (b):', '0.98'],
  ['Startwert x:', '1.5'],
  ['Startwert y:', '1.5'],
  ['x-Untergrenze:', '0.4'],
  ['x-Obergrenze:', '1.7'],
  ['y-Untergrenze:', '0.4'],
  ['y-Obergrenze:', '1.7'],
];

function log(...parts) {
  console.log(...parts);
}

// Control characters made visible: ESC as \e, others as \xNN.
function escaped(text) {
  return text.replace(/[\x00-\x1f\x7f]/g, (c) =>
    c === '\x1b' ? '\\e' : '\\x' + c.charCodeAt(0).toString(16).padStart(2, '0'));
}

// The orbit's points after the start point, up to the point where it stays.
function orbitPoints() {
  const points = [];
  const seen = new Set();
  let x = X0, y = Y0;
  for (let i = 0; i < 1000000; i++) {
    if (x * x + y * y > 1e6) break;
    const xn = (Math.abs(x) - B * y) + A;
    const yn = x;
    x = xn;
    y = yn;
    const key = `${x},${y}`;
    if (seen.has(key)) break;
    seen.add(key);
    points.push([x, y]);
  }
  return points;
}

// The pixels the plotter sets on a width x height surface, as "l,m" keys.
function expectedPixels(points, surfaceWidth, surfaceHeight) {
  const width = surfaceWidth - 1, height = surfaceHeight - 1;
  const dx = XMAX - XMIN, dy = YMAX - YMIN;
  const pixels = new Set();
  for (const [x, y] of points) {
    const l = Math.trunc(width * (x - XMIN) / dx);
    const m = height - Math.trunc(height * (y - YMIN) / dy);
    if (0 < l && l < width && 0 < m && m < height) pixels.add(`${l},${m}`);
  }
  return pixels;
}

// A PNG as Chromium writes it (8 bits, RGB or RGBA, not interlaced).
function decodePng(data) {
  let at = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (at < data.length) {
    const length = data.readUInt32BE(at);
    const type = data.toString('latin1', at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 2 && body[9] !== 6))
        throw new Error(`unexpected PNG format ${body[8]}/${body[9]}/${body[12]}`);
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 3);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? line[i - channels] : 0;
      const up = previous[i];
      const upLeft = i >= channels ? previous[i - channels] : 0;
      let add = 0;
      if (filter === 1) add = left;
      else if (filter === 2) add = up;
      else if (filter === 3) add = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left), pb = Math.abs(p - up), pc = Math.abs(p - upLeft);
        add = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      line[i] = (line[i] + add) & 255;
    }
    for (let x = 0; x < width; x++)
      for (let c = 0; c < 3; c++) out[(y * width + x) * 3 + c] = line[x * channels + c];
    previous = line;
  }
  return { width, height, pixel: (x, y) => [...out.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)] };
}

function near(colour, target, tolerance = 3) {
  return colour.every((v, i) => Math.abs(v - target[i]) <= tolerance);
}

// The blue pixels of the rectangle, as "x,y" keys in screenshot coordinates.
function bluePixels(shot, rect) {
  const blue = new Set();
  for (let y = rect.top; y < rect.bottom; y++)
    for (let x = rect.left; x < rect.right; x++)
      if (near(shot.pixel(x, y), BLUE)) blue.add(`${x},${y}`);
  return blue;
}

function keyPair(key) {
  return key.split(',').map(Number);
}

// The surface size and offset whose expected pixels are exactly `blue`.
function matchingSurface(points, blue) {
  if (blue.size === 0) return null;
  const bx = Math.min(...[...blue].map((k) => keyPair(k)[0]));
  const by = Math.min(...[...blue].map((k) => keyPair(k)[1]));
  for (let cellWidth = 4; cellWidth <= 24; cellWidth++) {
    for (let cellHeight = 8; cellHeight <= 48; cellHeight++) {
      for (const textRows of [ROWS, ROWS - 1]) {
        const width = COLUMNS * cellWidth, height = textRows * cellHeight;
        const want = expectedPixels(points, width, height);
        if (want.size !== blue.size) continue;
        const ex = Math.min(...[...want].map((k) => keyPair(k)[0]));
        const ey = Math.min(...[...want].map((k) => keyPair(k)[1]));
        const ox = bx - ex, oy = by - ey;
        let all = true;
        for (const k of want) {
          const [l, m] = keyPair(k);
          if (!blue.has(`${l + ox},${m + oy}`)) {
            all = false;
            break;
          }
        }
        if (all) return { width, height, ox, oy, cellWidth, cellHeight, textRows, want };
      }
    }
  }
  return null;
}

// Colours of the rectangle's pixels that are not in `skip`, most frequent first.
function colourCounts(shot, rect, skip) {
  const counts = new Map();
  for (let y = rect.top; y < rect.bottom; y++) {
    for (let x = rect.left; x < rect.right; x++) {
      if (skip.has(`${x},${y}`)) continue;
      const key = shot.pixel(x, y).join(',');
      counts.set(key, (counts.get(key) || 0) + 1);
    }
  }
  return [...counts.entries()].sort((p, q) => q[1] - p[1]);
}

// How many pictures the program sent in each protocol, from what it wrote:
// kitty graphics commands that transmit or place an image (a query or a
// delete is none; a chunk after m=1 belongs to the command before it), and
// sixel images.
function picturesSent(written) {
  let kitty = 0, continued = false;
  for (const [, keys] of written.matchAll(/\x1b_G([^;\x1b]*)/g)) {
    const key = (name) => keys.split(',').find((k) => k.startsWith(`${name}=`))?.slice(name.length + 1);
    if (!continued && 'Ttpf'.includes(key('a') ?? 't')) kitty++;
    continued = key('m') === '1';
  }
  const sixel = (written.match(/\x1bP[0-9;]*q/g) || []).length;
  return { kitty, sixel };
}

// The protocol each variant is there to cover.
const PROTOCOL = { stable: 'sixel', beta: 'kitty' };

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const candidate = path.join(dir || '.', name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

async function main() {
  const [binaryArg, variant] = process.argv.slice(2);
  if (!binaryArg || !['stable', 'beta'].includes(variant)) {
    console.error('usage: node run.js KRINGELBOLD stable|beta');
    return 2;
  }
  const binary = path.resolve(binaryArg);
  const chromium = findOnPath('chromium');
  if (!chromium) {
    log('SKIP: chromium is not installed');
    return SKIP;
  }
  let puppeteer, pty;
  try {
    puppeteer = require('puppeteer-core');
    pty = require('node-pty');
  } catch (e) {
    log(`FAIL: the test's packages are missing (npm ci in ${__dirname}): ${e.message}`);
    return 1;
  }

  // A folder of its own: other runs of this test may share the machine.
  const out = fs.mkdtempSync(path.join(os.tmpdir(), `kringelbold-xtermjs-${variant}-`));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kringelbold-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');

  let browser;
  let term = null;
  // Whatever hangs, the test ends within a minute and leaves nothing running.
  const watchdog = setTimeout(() => {
    log(`FAIL ${variant}: the test took more than 50 s`);
    if (term) term.kill();
    if (browser) browser.process()?.kill('SIGKILL');
    process.exit(1);
  }, 50000);
  watchdog.unref();
  try {
    browser = await puppeteer.launch({ executablePath: chromium, headless: false, pipe: true,
                                       args, timeout: 30000, defaultViewport: null });
  } catch (e) {
    fs.rmSync(profile, { recursive: true, force: true });
    const why = `chromium does not start: ${e.message.split('\n')[0]}`;
    // Under CI everything is installed: a browser that does not come up is a fault.
    if ((process.env.CI || '').toLowerCase() === 'true') {
      log(`FAIL ${variant}: ${why} (under CI a terminal that is installed must come up)`);
      return 1;
    }
    log(`SKIP: ${why}`);
    return SKIP;
  }

  const failures = [];
  const fail = (text) => failures.push(text);
  // Keys typed here never start with ESC; the terminal's replies always do.
  const replies = [];
  const output = fs.openSync(path.join(out, 'output.bin'), 'w');
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1024, height: 640, deviceScaleFactor: 1 });
    page.on('pageerror', (e) => fail(`page error: ${e.message}`));
    await page.exposeFunction('toPty', (data, binaryData) => {
      if (data.startsWith('\x1b')) replies.push(data);
      if (term) term.write(binaryData ? Buffer.from(data, 'latin1') : data);
    });
    await page.goto(pathToFileURL(path.join(__dirname, 'page.html')).href + '?' + variant);
    await page.waitForFunction(() => window.term && window.geometry, { timeout: 10000 });
    const geometry = await page.evaluate(() => window.geometry());
    const packages = { stable: ['@xterm/xterm', '@xterm/addon-image'], beta: ['xterm-beta', 'addon-image-beta'] };
    const versions = packages[variant].map((p) => require(`./node_modules/${p}/package.json`).version);
    log(`${variant}: xterm.js ${versions[0]}, image addon ${versions[1]}; ` +
        `cell ${geometry.cell.width}x${geometry.cell.height}, text area ${geometry.canvas.width}x${geometry.canvas.height} ` +
        `at +${geometry.screen.x}+${geometry.screen.y}`);
    if (!Number.isInteger(geometry.cell.width) || !Number.isInteger(geometry.cell.height))
      throw new Error(`the cell is ${geometry.cell.width}x${geometry.cell.height} px, not whole pixels: ` +
                      'the image addon would resample every picture (is the font DejaVu Sans Mono?)');

    // Pty output goes to the page in order, one write in flight at a time.
    let pending = [];
    let inFlight = null;
    const pump = () => {
      if (inFlight || pending.length === 0) return;
      const chunk = Buffer.concat(pending);
      pending = [];
      inFlight = page.evaluate((b) => window.feed(b), chunk.toString('base64'))
        .catch((e) => fail(`feeding the terminal: ${e.message}`))
        .finally(() => {
          inFlight = null;
          pump();
        });
    };

    term = pty.spawn(path.join(__dirname, 'wrap.sh'), [binary, out], {
      name: 'xterm-256color', cols: COLUMNS, rows: ROWS, cwd: out, encoding: null,
      env: { ...process.env, TERM: 'xterm-256color' },
    });
    // The pty's pixel size is the terminal's text area, as a browser terminal sets it.
    term.resize(COLUMNS, ROWS, { width: Math.round(geometry.canvas.width),
                                 height: Math.round(geometry.canvas.height) });
    term.onData((data) => {
      fs.writeSync(output, data);
      pending.push(Buffer.from(data));
      pump();
    });
    let exited = null;
    term.onExit((e) => {
      exited = e;
    });

    const screenText = () => page.evaluate(() => window.screenText());
    for (const [prompt, answer] of ANSWERS) {
      await waitFor(async () => (await screenText()).includes(prompt), 10000, `the prompt "${prompt}"`);
      await page.keyboard.type(answer);
      await page.keyboard.press('Enter');
    }

    const screenshot = async (name) => {
      const file = path.join(out, name);
      await page.screenshot({ path: file, type: 'png' });
      return { file, data: fs.readFileSync(file) };
    };
    const rect = {
      left: Math.ceil(geometry.screen.x), top: Math.ceil(geometry.screen.y),
      right: Math.floor(geometry.screen.x + geometry.screen.width),
      bottom: Math.floor(geometry.screen.y + geometry.screen.height),
    };

    // Screenshots until the orbit is there on a surface of whole cells, or
    // the time is up.
    const points = orbitPoints();
    const shown = Date.now();
    let shot, picture, blue, found;
    for (;;) {
      shot = await screenshot('graphics.png');
      picture = decodePng(shot.data);
      blue = bluePixels(picture, rect);
      found = matchingSurface(points, blue);
      if (found || Date.now() - shown > PICTURE_TIMEOUT_MS) break;
      await sleep(100);
    }
    log(`${variant}: screenshot ${shot.file}, ${found ? 'the orbit' : 'not the orbit'} ` +
        `after ${((Date.now() - shown) / 1000).toFixed(1)} s`);
    let orbitKeys = blue;
    if (blue.size === 0) {
      fail('no blue pixel on the screen: the orbit is not shown');
    } else if (!found) {
      // How far off, against the surfaces of the terminal's own cells.
      const against = [ROWS, ROWS - 1].map((textRows) => {
        const want = expectedPixels(points, COLUMNS * geometry.cell.width, textRows * geometry.cell.height);
        const shifted = new Set([...want].map((k) => {
          const [l, m] = keyPair(k);
          return `${l + rect.left},${m + rect.top}`;
        }));
        const missing = [...shifted].filter((k) => !blue.has(k)).length;
        const extra = [...blue].filter((k) => !shifted.has(k)).length;
        return `${textRows} rows: ${missing} of ${shifted.size} missing, ${extra} extra`;
      });
      fail(`the ${blue.size} blue pixels are not the orbit on any surface of whole cells ` +
           `(${against.join('; ')}), e.g. ${[...blue].slice(0, 8).join(' ')}`);
    } else {
      log(`${variant}: surface ${found.width}x${found.height} (${found.cellWidth}x${found.cellHeight} cells, ` +
          `${found.textRows} rows) at +${found.ox}+${found.oy}, ${blue.size} pixels of the orbit`);
      if (found.cellWidth !== geometry.cell.width || found.cellHeight !== geometry.cell.height)
        fail(`the surface's cells are ${found.cellWidth}x${found.cellHeight}, the terminal's ` +
             `${geometry.cell.width}x${geometry.cell.height}`);
      if (found.ox !== rect.left || found.oy !== rect.top)
        fail(`the surface starts at +${found.ox}+${found.oy}, not at the text area's top-left ` +
             `+${rect.left}+${rect.top}`);
      orbitKeys = new Set([...found.want].map((k) => {
        const [l, m] = keyPair(k);
        return `${l + found.ox},${m + found.oy}`;
      }));
    }
    const colours = colourCounts(picture, rect, orbitKeys);
    if (colours.length !== 1)
      fail(`the background has ${colours.length} colours: ` +
           colours.slice(0, 6).map(([c, n]) => `rgb(${c}) x${n}`).join(', '));
    else
      log(`${variant}: background rgb(${colours[0][0]}) everywhere else`);

    await page.keyboard.press('KeyQ');
    await waitFor(() => fs.existsSync(path.join(out, 'done')) || exited, 10000,
                  'the program to end after the key').catch((e) => fail(e.message));
    // Screenshots until the text screen is back and blank (one colour but
    // for the cursor's cell), or the time is up.
    const ended = Date.now();
    let afterShot, textScreen, blueAfter, left;
    for (;;) {
      afterShot = await screenshot('after.png');
      const after = decodePng(afterShot.data);
      blueAfter = bluePixels(after, rect);
      textScreen = await page.evaluate(() => ({
        buffer: term.buffer.active.type, x: term.buffer.active.cursorX, y: term.buffer.active.cursorY,
      }));
      const cursorCell = new Set();
      for (let y = 0; y < geometry.cell.height; y++)
        for (let x = 0; x < geometry.cell.width; x++)
          cursorCell.add(`${rect.left + textScreen.x * geometry.cell.width + x},` +
                         `${rect.top + textScreen.y * geometry.cell.height + y}`);
      left = colourCounts(after, rect, cursorCell);
      const back = blueAfter.size === 0 && textScreen.buffer === 'normal' && left.length === 1;
      if (back || Date.now() - ended > GONE_TIMEOUT_MS) break;
      await sleep(100);
    }
    log(`${variant}: after the key ${afterShot.file}, ${((Date.now() - ended) / 1000).toFixed(1)} s ` +
        'after the end');
    if (blueAfter.size > 0) fail(`${blueAfter.size} blue pixels are still shown after the key`);
    if (textScreen.buffer !== 'normal') fail(`the terminal is still on its ${textScreen.buffer} screen`);
    if (left.length !== 1)
      fail(`after the key the screen is not blank: ` +
           left.slice(0, 6).map(([c, n]) => `rgb(${c}) x${n}`).join(', '));
    const read = (name) => {
      try {
        return fs.readFileSync(path.join(out, name), 'utf8');
      } catch {
        return null;
      }
    };
    const status = read('status');
    if (status === null || status.trim() !== '0') fail(`exit status ${status === null ? 'none' : status.trim()}`);
    const sent = picturesSent(fs.readFileSync(path.join(out, 'output.bin'), 'latin1'));
    const other = PROTOCOL[variant] === 'kitty' ? 'sixel' : 'kitty';
    log(`${variant}: pictures sent: ${sent.kitty} kitty graphics, ${sent.sixel} sixel`);
    if (sent[PROTOCOL[variant]] === 0 || sent[other] !== 0)
      fail(`the pictures were not sent as ${PROTOCOL[variant]} alone: ${sent.kitty} kitty graphics ` +
           `commands, ${sent.sixel} sixel images`);
    const before = read('stty-before'), afterModes = read('stty-after');
    if (before !== null && !before.includes(`rows ${ROWS}; columns ${COLUMNS};`))
      fail(`the pty is not ${COLUMNS}x${ROWS}: ${before.split('\n')[0]}`);
    if (before !== null && !before.includes('min = 5; time = 3;'))
      fail(`the modes at the start were not set: ${before.split('\n').slice(0, 4).join(' ')}`);
    if (before === null || afterModes === null || before !== afterModes)
      fail(`stty -a differs after the run:\n${before}\n---\n${afterModes}`);

  } catch (e) {
    fail(e.message);
  } finally {
    fs.closeSync(output);
    // What the program asked and what the terminal answered, for the record.
    const written = fs.readFileSync(path.join(out, 'output.bin'), 'latin1');
    const da1 = written.indexOf('\x1b[c');
    const asked = da1 < 0 ? '' : written.slice(Math.max(0, written.lastIndexOf('\x1b[?1049h', da1)), da1 + 3);
    const lines = [`queries: ${escaped(asked)}`,
                   ...replies.map((r) => `reply: ${escaped(r)}`)];
    fs.writeFileSync(path.join(out, 'replies.txt'), lines.join('\n') + '\n');
    log(`${variant}: queries and replies (${path.join(out, 'replies.txt')}):`);
    for (const line of lines) log(`  ${line}`);
    if (term) {
      try {
        term.kill();
      } catch {
        // already gone
      }
    }
    await browser.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  }
  for (const f of failures) log(`FAIL ${variant}: ${f}`);
  if (failures.length === 0) log(`ok ${variant}`);
  return failures.length ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => {
  console.error(e);
  process.exit(1);
});
