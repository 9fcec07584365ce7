// The Tune tab: Sweep Tune by ear, and the room measurement the computer runs.
import { $, act, call, can, db, el, hex, rebuild, S, say, show, text } from "./remote-kit.js";

// ---- Sweep Tune ------------------------------------------------------------------
let sweepSequence = 0;
let sweepBeat = 0;
let sweepRenew = 0;
const freqOf = (position) => Math.round(20 * Math.pow(1000, position / 1000));
export async function refreshSweep() {
  if (!can("tune")) return;
  try { takeSweep(await call("GET", "/sweep-tune")); } catch (e) { S.sweep = null; text("sweep-status", e.message); renderSweep(); }
}
// The next number for an owned request: above any the daemon has accepted.
function nextSequence() {
  sweepSequence = Math.max(sweepSequence, S.sweep && S.sweep.sequence ? S.sweep.sequence : 0) + 1;
  return sweepSequence;
}
export function renderSweep() {
  const doc = S.sweep;
  const mine = !!(doc && doc.status === "active" && doc.mine);
  if (!doc) {
    show("sweep-start", false);
    show("sweep-controls", false);
  } else if (doc.status !== "active") {
    text("sweep-status", "Find the frequencies your room or headphones make too loud or too quiet, by ear, with a test tone.");
    show("sweep-start", true);
    show("sweep-controls", false);
  } else if (!mine) {
    text("sweep-status", doc.owner ? "Sweep Tune runs on another phone." : "Sweep Tune runs on the computer.");
    show("sweep-start", false);
    show("sweep-controls", false);
  } else {
    const level = typeof doc.approved_db === "number"
      ? "Approved level " + db(doc.approved_db) + "."
      : "Approve a safe level on the computer, then play the tone.";
    text("sweep-status", "Tuning " + (doc.output_name || "this output") + ". " + level);
    show("sweep-start", false);
    show("sweep-controls", true);
    const bells = doc.draft && Array.isArray(doc.draft.bells) ? doc.draft.bells.length : 0;
    const pending = doc.draft && doc.draft.pending;
    const marks = pending ? ["start", "top", "end"].filter((p) => typeof pending[p] === "number")
      .map((p) => p + " " + Math.round(pending[p]) + " Hz").join(", ") : "";
    text("sweep-draft", (bells === 1 ? "1 fix" : bells + " fixes") + (marks ? "; marked " + marks : "") + ".");
    text("sweep-tone", doc.tone ? "Play here" : "Play tone");
    // A tone may be no louder than the level approved on the computer.
    const slider = $("sweep-level");
    if (typeof doc.approved_db === "number") {
      const capped = Math.min(Number(slider.value), doc.approved_db);
      slider.max = String(doc.approved_db);
      slider.value = String(capped);
      text("sweep-level-value", db(capped));
    }
  }
  if (mine && !sweepBeat) sweepBeat = setInterval(sweepHeartbeat, 500);
  if (!mine && sweepBeat) { clearInterval(sweepBeat); sweepBeat = 0; }
  const sounding = mine && !!doc.tone;
  if (sounding && !sweepRenew) sweepRenew = setInterval(() => playTone("renew"), 1000);
  if (!sounding && sweepRenew) { clearInterval(sweepRenew); sweepRenew = 0; }
}
async function sweepHeartbeat() {
  const doc = S.sweep;
  if (!doc || !doc.mine) return;
  try {
    await call("POST", "/sweep-tune/heartbeat", { device: doc.device, session: doc.session, sustain: !!doc.tone });
  } catch (e) {
    if (e.status) refreshSweep();
  }
}
// The session as the daemon last told it. The stream and the answers come on
// different connections, so an older telling that arrives late is passed over.
export function takeSweep(doc) {
  const held = S.sweep;
  const older = doc && held && doc.run === held.run && typeof doc.version === "number" &&
    typeof held.version === "number" && doc.version < held.version;
  if (older) return;
  // Only answers say whether the session is this phone's; the stream tells everyone
  // the same, so its owner says it.
  if (doc && typeof doc === "object" && typeof doc.mine !== "boolean") {
    const owner = doc.owner && typeof doc.owner.id === "string" ? doc.owner.id : null;
    doc.mine = doc.status === "active" && (owner !== null && S.me && typeof S.me.id === "string"
      ? owner === S.me.id
      : !!(held && held.mine && held.session === doc.session));
  }
  S.sweep = doc;
  renderSweep();
}
async function sweepDoc(method, path, body) {
  const answer = await call(method, path, body);
  if (answer && typeof answer === "object" && "status" in answer) takeSweep(answer);
  return answer;
}
$("sweep-start").addEventListener("click", () => act(async () => {
  const output = S.state && S.state.output;
  if (!output || !output.uid) { say("There is no output to tune."); return; }
  sweepSequence = 0;
  await sweepDoc("POST", "/sweep-tune/session",
                 { device: output.uid, baseline: "current", expected_revision: S.state.revision, nonce: hex(16) });
}));
$("sweep-freq").addEventListener("input", () => { text("sweep-hz", freqOf(Number($("sweep-freq").value)) + " Hz"); });
$("sweep-level").addEventListener("input", () => { text("sweep-level-value", db(Number($("sweep-level").value))); });
async function playTone(action) {
  const doc = S.sweep;
  if (!doc || !doc.mine) return;
  const body = {
    device: doc.device, session: doc.session, sequence: nextSequence(), draft_revision: doc.draft_revision,
    action, mode: "manual", frequency_hz: freqOf(Number($("sweep-freq").value)),
    level_db: Number($("sweep-level").value), confirmed: $("sweep-confirm").checked, stop_epoch: doc.stop_epoch,
  };
  if (action === "renew" && doc.tone) body.tone = doc.tone.generation;
  try {
    await sweepDoc("POST", "/sweep-tune/tone", body);
  } catch (e) {
    clearInterval(sweepRenew);
    sweepRenew = 0;
    say(e.message);
  }
}
$("sweep-tone").addEventListener("click", () => playTone("play"));
$("sweep-silence").addEventListener("click", () => act(async () => {
  await sweepDoc("POST", "/sweep-tune/stop", { session: S.sweep ? S.sweep.session : null });
  refreshSweep();
}));
// Changes of the draft go one at a time, each on the draft the one before left: a
// second tap before the first is answered would name a draft that is gone.
let draftLane = Promise.resolve();
function drafting(work) {
  const next = draftLane.then(() => act(work));
  draftLane = next;
  return next;
}
for (const button of document.querySelectorAll("[data-point]")) {
  button.addEventListener("click", () => {
    // Where the tone is when the mark is tapped, whenever it is sent.
    const mark = { op: "mark", kind: $("sweep-kind").value, point: button.dataset.point, hz: freqOf(Number($("sweep-freq").value)) };
    drafting(async () => {
      const doc = S.sweep;
      if (!doc || !doc.mine) return;
      await sweepDoc("POST", "/sweep-tune/draft", {
        device: doc.device, session: doc.session, sequence: nextSequence(), draft_revision: doc.draft_revision, command: mark,
      });
    });
  });
}
$("sweep-undo").addEventListener("click", () => drafting(async () => {
  const doc = S.sweep;
  if (!doc || !doc.mine) return;
  await sweepDoc("POST", "/sweep-tune/draft", {
    device: doc.device, session: doc.session, sequence: nextSequence(), draft_revision: doc.draft_revision, command: { op: "undo" },
  });
}));
$("sweep-save").addEventListener("click", () => drafting(async () => {
  const doc = S.sweep;
  if (!doc || !doc.mine) return;
  const saved = await call("POST", "/sweep-tune/save",
                           { device: doc.device, session: doc.session, sequence: nextSequence(), draft_revision: doc.draft_revision });
  say("Saved as " + (saved && saved.name ? saved.name : "a new preset") + ".");
  refreshSweep();
}));
$("sweep-end").addEventListener("click", () => act(async () => {
  const doc = S.sweep;
  await sweepDoc("DELETE", "/sweep-tune/session", { device: doc.device, session: doc.session });
}));

// ---- room measurement --------------------------------------------------------------
// The computer runs the measurement; the phone reads the state, sends commands and
// keeps a run it started alive with heartbeats.
let measureTimer = 0;
let measureToken = null;
const PHASES = {
  idle: "Ready.", error: "The measurement stopped.", result: "Measured.", starting: "Starting…", stopping: "Stopping…",
  accepted: "Applied.", measuring: "Measuring…", verifying: "Verifying…", accepting: "Applying…",
};
const BUSY = ["starting", "stopping", "measuring", "verifying", "accepting"];
// Once a second, or at the shorter interval in milliseconds the card's "data-every"
// gives (a test whose daemon lets an authorisation lapse sooner).
export function measurePolling(on) {
  clearInterval(measureTimer);
  const every = Number($("measure-card").dataset.every);
  measureTimer = (on || measureToken) && can("tune") ? setInterval(refreshMeasure, every > 0 && every < 1000 ? every : 1000) : 0;
}
// One look at a time: a slow answer is not overtaken by the next tick. While a run
// this phone started is busy, its heartbeat keeps the run and answers with the state,
// one request a tick instead of two.
let measureAsking = false;
export async function refreshMeasure() {
  if (!can("tune") || measureAsking) return;
  measureAsking = true;
  try {
    const m = S.measure;
    let beat = null;
    if (m && measureToken && BUSY.includes(m.phase)) {
      try {
        beat = await call("POST", "/measure/controller/heartbeat", { generation: m.generation, authorization: measureToken });
      } catch (e) {
        // Refused, the run is no longer this phone's (the state says why); unanswered,
        // the next tick tries again.
        if (e.status) measureToken = null;
      }
    }
    takeMeasure(beat || await call("GET", "/measure/controller"));
  } catch (e) {
    S.measure = null;
    text("measure-status", e.message);
  } finally {
    measureAsking = false;
  }
  renderMeasure();
  if (!measureToken && S.tab !== "tune") measurePolling(false);
}
// The state as the daemon last told it: an answer that set out before a newer one
// and arrives after it is passed over. A run at rest needs no heartbeat.
function takeMeasure(doc) {
  const held = S.measure;
  if (doc && held && typeof doc.revision === "number" && typeof held.revision === "number" && doc.revision < held.revision) return;
  S.measure = doc && typeof doc === "object" ? doc : null;
  if (!S.measure || !BUSY.includes(S.measure.phase)) measureToken = null;
}
function renderMeasure() {
  const m = S.measure;
  const inputs = m && Array.isArray(m.inputs) ? m.inputs : [];
  if (m) {
    text("measure-status", m.available ? PHASES[m.phase] || m.phase : "Open korvel on the computer to measure.");
    $("measure-progress").style.width = Math.round(Math.max(0, Math.min(1, m.progress || 0)) * 100) + "%";
    text("measure-level", BUSY.includes(m.phase) ? "Microphone " + db(Math.round(m.level_db)) : "");
    show("measure-error", !!m.error);
    text("measure-error", m.error);
    const result = m.result;
    show("measure-result", !!result);
    const box = $("measure-result");
    rebuild(box, result, () => {
      if (!result) return;
      box.append(el("div", null, result.name + " · score " + result.score + (result.verified ? " · verified" : "")));
      for (const reason of Array.isArray(result.reasons) ? result.reasons : []) box.append(el("div", "muted", reason));
    });
  }
  const select = $("measure-input");
  const chosen = select.value;
  rebuild(select, inputs, () => {
    for (const input of inputs) {
      const option = el("option", null, input.name + (input.calibrated ? " (calibrated)" : ""));
      option.value = input.uid;
      select.append(option);
    }
    if (inputs.some((i) => i.uid === chosen)) select.value = chosen;
  });
  select.disabled = inputs.length === 0;
  const busy = !!(m && BUSY.includes(m.phase));
  // Commands need the computer's korvel; a stop is always offered while a run is busy.
  show("measure-controls", !!(m && m.available));
  show("measure-stop", busy || !!(m && m.available));
  $("measure-start").disabled = busy || inputs.length === 0;
  $("measure-verify").disabled = busy || !(m && m.result && !m.result.verified);
  $("measure-accept").disabled = busy || !(m && m.result && m.result.verified);
  show("measure-restore", !!(m && m.restoration_needed));
}
async function measureCommand(action, extra) {
  const m = S.measure;
  const body = Object.assign({ action, confirmed: $("measure-confirm").checked, revision: m ? m.revision : 0, one_click: false }, extra);
  takeMeasure(await call("POST", "/measure/controller", body));
  renderMeasure();
}
$("measure-start").addEventListener("click", () => act(async () => {
  const token = hex(16);
  await measureCommand("start", { input_uid: $("measure-input").value, authorization: token });
  measureToken = token;
  measurePolling(true);
}));
$("measure-verify").addEventListener("click", () => act(async () => {
  const token = hex(16);
  await measureCommand("verify", { authorization: token });
  measureToken = token;
  measurePolling(true);
}));
$("measure-accept").addEventListener("click", () => act(() => measureCommand("accept", {})));
$("measure-restore").addEventListener("click", () => act(() => measureCommand("restore", {})));
$("measure-stop").addEventListener("click", () => act(async () => {
  measureToken = null;
  takeMeasure(await call("POST", "/measure/controller/stop", {}));
  renderMeasure();
}));
