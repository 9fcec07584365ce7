// What every view of the phone page shares: the small DOM helpers, one request to the
// daemon, the toast, the usage events, what the page knows and what this phone may do.

// ---- small helpers ---------------------------------------------------------------
export const $ = (id) => document.getElementById(id);
// Every text that reaches the page goes through textContent: song titles and names
// come from other people's devices.
export const el = (tag, cls, text) => {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
};
export const text = (id, value) => { $(id).textContent = value === undefined || value === null ? "" : String(value); };
// By the attribute, which pictures (SVG) honour as well.
export const show = (id, on) => { $(id).toggleAttribute("hidden", !on); };
export const hex = (bytes) => Array.from(crypto.getRandomValues(new Uint8Array(bytes)), (b) => b.toString(16).padStart(2, "0")).join("");
// A list is built again only when what it shows has changed: events and polls come
// often, and a row replaced under a finger loses its tap (the press lands on the old
// row, the release on the new one) or closes a picker the user has open. True when
// `box` was built again from `what`.
export const built = new WeakMap();
export function rebuild(box, what, build) {
  const key = JSON.stringify(what === undefined ? null : what);
  if (built.get(box) === key) return false;
  built.set(box, key);
  box.replaceChildren();
  build();
  return true;
}
export const db = (value) => (value > 0 ? "+" : value < 0 ? "−" : "") + Math.abs(value).toFixed(Number.isInteger(value) ? 0 : 1) + " dB";

class Refusal extends Error {
  constructor(status, sentence, body) { super(sentence); this.status = status; this.body = body; }
}

// One request to the daemon: the JSON answer, or a Refusal carrying the daemon's own
// sentence. A request that never reaches the daemon has status 0.
export async function call(method, path, body) {
  const init = { method, credentials: "same-origin", cache: "no-store", headers: {} };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (e) {
    throw new Refusal(0, "korvel can't be reached: is the computer awake and on this network?");
  }
  const raw = await response.text();
  let data = null;
  try { data = raw ? JSON.parse(raw) : null; } catch (e) { data = null; }
  if (!response.ok) {
    const sentence = data && typeof data.error === "string" ? data.error : "korvel answered " + response.status + ".";
    throw new Refusal(response.status, sentence, data);
  }
  return data;
}

// A word stays six seconds, or the shorter time in milliseconds the toast's "data-stay"
// gives (a test that waits a word out).
let toastTimer = 0;
export function say(sentence) {
  const toast = $("toast");
  toast.textContent = sentence;
  toast.hidden = false;
  clearTimeout(toastTimer);
  const stay = Number(toast.dataset.stay);
  toastTimer = setTimeout(() => { toast.hidden = true; }, stay > 0 && stay < 6000 ? stay : 6000);
}
// Runs an action; a refusal is shown as its sentence.
export async function act(action) {
  try { return await action(); } catch (e) { say(e instanceof Refusal ? e.message : String(e)); return undefined; }
}

// A usage event for korvel's own statistics: sent once, never retried, never shown.
export function report(event, properties) {
  try {
    fetch("/remote/analytics", {
      method: "POST", credentials: "same-origin", cache: "no-store", keepalive: true,
      headers: { "Content-Type": "application/json" }, body: JSON.stringify({ event, properties }),
    }).catch(() => {});
  } catch (e) { /* a page that can't send keeps working */ }
}

// ---- what the page knows ---------------------------------------------------------
export const S = {
  me: null, state: null, presets: null, volume: null, nowPlaying: null, playing: null,
  queue: null, sweep: null, measure: null, plugins: null, tab: "play",
};
// The music services as the computer reports them, and the one this phone looks at.
export const M = { status: null, accounts: null, service: null, pages: [] };
// Whether the computer says it can play the service now.
export const usable = (name) => !!(M.status && M.status[name] && M.status[name].available);

// What this phone may do: members everything; guests by their level.
export function can(what) {
  const me = S.me;
  if (!me) return false;
  if (me.role === "member") return true;
  const level = me.level || "music";
  if (what === "sound") return level === "full";
  if (what === "media" || what === "volume") return level !== "music";
  if (what === "music") return true;
  return false;  // tuning, measuring, invites and links are members' only
}
