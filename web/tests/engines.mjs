// The page in each browser engine, driven the same way: Debian's chromium
// through playwright-core, firefox-esr through puppeteer-core over WebDriver
// BiDi, and WebKitGTK's MiniBrowser through WebKitWebDriver and
// selenium-webdriver (under xvfb-run, as it needs a display). Each engine
// gives a page with three things only: evaluate(expression), which may be
// a promise; setfiles(selector, paths), for a file input; and close().
// Everything else (clicks, waits, text) is an expression evaluated in the
// page, and a download is caught in the page itself, where the page saves
// it (URL.createObjectURL and the link's click), and read back in pieces,
// as the engines' download managers differ.
//
// KOLVATRA_ENGINE names the engine: chromium, firefox or webkit.
import { spawn } from 'node:child_process';
import { openSync, writeSync, closeSync } from 'node:fs';
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(join(process.env.KOLVATRA_MODULES, 'playwright-core', 'package.json'));

export const engine = process.env.KOLVATRA_ENGINE || 'chromium';

async function chromium() {
  const { chromium: launcher } = require('playwright-core');
  const browser = await launcher.launch({ executablePath: process.env.KOLVATRA_CHROMIUM || '/usr/bin/chromium' });
  return {
    open: async (url) => {
      const page = await browser.newPage();
      await page.goto(url);
      return {
        evaluate: (expression) => page.evaluate(expression),
        setfiles: (selector, paths) => page.setInputFiles(selector, paths),
        close: () => page.close(),
      };
    },
    stop: () => browser.close(),
  };
}

async function firefox() {
  const puppeteer = require('puppeteer-core');
  const browser = await puppeteer.launch({ browser: 'firefox', executablePath: process.env.KOLVATRA_FIREFOX || '/usr/bin/firefox-esr',
                                           headless: true });
  return {
    open: async (url) => {
      const page = await browser.newPage();
      await page.goto(url);
      return {
        evaluate: (expression) => page.evaluate(expression),
        setfiles: async (selector, paths) => (await page.$(selector)).uploadFile(...paths),
        close: () => page.close(),
      };
    },
    stop: () => browser.close(),
  };
}

// A port free on 127.0.0.1.
function freeport() {
  return new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// One MiniBrowser for the tests of a file, its one window given each page
// in turn.
async function webkit() {
  const { Builder, By } = require('selenium-webdriver');
  const port = await freeport();
  const driverprocess = spawn(process.env.KOLVATRA_WEBKITDRIVER || 'WebKitWebDriver', [`--port=${port}`],
                              { stdio: 'ignore' });
  let driver = null;
  for (let tries = 0; driver === null; tries++) {
    try {
      driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({
        browserName: 'MiniBrowser',
        'webkitgtk:browserOptions': {
          binary: process.env.KOLVATRA_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
          args: ['--automation'],
        },
      }).build();
    } catch (error) {
      if (tries === 50) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  await driver.manage().setTimeouts({ script: 600000 });
  return {
    open: async (url) => {
      await driver.get(url);
      return {
        evaluate: async (expression) => {
          const answer = await driver.executeAsyncScript(
            `const done = arguments[arguments.length - 1];
             Promise.resolve().then(() => (${expression})).then((value) => done({ value }),
                                                               (error) => done({ error: String(error) }));`);
          if (answer.error !== undefined) throw new Error(answer.error);
          return answer.value;
        },
        setfiles: async (selector, paths) => (await driver.findElement(By.css(selector))).sendKeys(paths.join('\n')),
        close: async () => {},
      };
    },
    stop: async () => {
      await driver.quit();
      driverprocess.kill();
    },
  };
}

export function startengine(name = engine) {
  return { chromium, firefox, webkit }[name]();
}

// What the page saves from now on is kept in the page, in
// window.kolvatrasaved, each {name, blob}, and not handed to the browser.
const catchsaves = `(() => {
  window.kolvatrasaved = [];
  const made = new Map();
  const createobjecturl = URL.createObjectURL;
  URL.createObjectURL = (blob) => {
    const url = createobjecturl.call(URL, blob);
    made.set(url, blob);
    return url;
  };
  const click = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    if (!this.download || !made.has(this.href)) return click.call(this);
    window.kolvatrasaved.push({ name: this.download, blob: made.get(this.href) });
  };
})()`;

export async function openpage(session, url) {
  const page = await session.open(url);
  await page.evaluate(catchsaves);
  return page;
}

// Waits until `expression` is true in the page.
export async function waitfor(page, expression, timeout = 300000) {
  const end = Date.now() + timeout;
  while (!(await page.evaluate(expression))) {
    if (Date.now() > end) throw new Error(`waited ${timeout / 1000} s for ${expression}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export const click = (page, selector) => page.evaluate(`document.querySelector(${JSON.stringify(selector)}).click()`);
export const text = (page, selector) => page.evaluate(`document.querySelector(${JSON.stringify(selector)}).textContent`);
export const attribute = (page, selector, name) =>
  page.evaluate(`document.querySelector(${JSON.stringify(selector)}).getAttribute(${JSON.stringify(name)})`);

// Runs `act`, waits for the page to save something, and writes what it
// saved into `path` (unless null), read from the page 8 MiB at a time;
// its name.
export async function saved(page, act, path) {
  const before = await page.evaluate('window.kolvatrasaved.length');
  await act();
  await waitfor(page, `window.kolvatrasaved.length > ${before}`);
  const { name, size } = await page.evaluate(`({ name: window.kolvatrasaved[${before}].name,
                                                  size: window.kolvatrasaved[${before}].blob.size })`);
  const piece = 8 * 1024 * 1024;
  if (path === null) {
    await page.evaluate(`window.kolvatrasaved[${before}] = null`);
    return name;
  }
  const fd = openSync(path, 'w');
  try {
    for (let at = 0; at < size; at += piece) {
      const base64 = await page.evaluate(`new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result.slice(reader.result.indexOf(',') + 1));
        reader.onerror = () => reject(reader.error);
        reader.readAsDataURL(window.kolvatrasaved[${before}].blob.slice(${at}, ${at + piece}));
      })`);
      writeSync(fd, Buffer.from(base64, 'base64'));
    }
  } finally {
    closeSync(fd);
  }
  await page.evaluate(`window.kolvatrasaved[${before}] = null`);
  return name;
}
