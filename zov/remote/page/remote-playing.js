// What plays on the computer: now playing with the media keys, and the play queue.
import { $, act, call, el, M, rebuild, report, S, say, show, text, usable } from "./remote-kit.js";

// ---- now playing and the media keys ----------------------------------------------
let artworkKey = null;
export function renderNowPlaying() {
  const np = S.nowPlaying;
  const available = !!(np && np.available && (np.title || np.artist));
  text("np-title", available ? np.title || "Unknown title" : "Nothing is playing");
  text("np-artist", available ? [np.artist, np.album].filter(Boolean).join(" · ") : "");
  text("np-app", available ? np.app_name || np.app || "" : "");
  // A program holding the output for itself: what plays here is not heard there.
  const held = np && typeof np.output_held === "string" ? np.output_held : "";
  text("np-held", held);
  show("np-held", !!held);
  // What plays can be looked for in the catalogue of a service that plays here.
  const findable = available && usable(M.service);
  show("np-go", findable);
  for (const button of document.querySelectorAll("#np-go [data-go]")) {
    const go = button.dataset.go;
    button.hidden = !(findable && (go === "track" ? np.title : go === "album" ? np.album : np.artist));
  }
  const playing = !!(np && np.playing);
  $("key-toggle").setAttribute("aria-label", playing ? "Pause" : "Play");
  $("key-toggle-shape").setAttribute("d", playing ? "M6 4.5h4v15H6zm8 0h4v15h-4z" : "M7 4.5v15L20 12z");
  const key = available && np.artwork ? [np.title, np.artist, np.album, np.id].join("\u0001") : null;
  if (key !== artworkKey) {
    artworkKey = key;
    const img = $("np-img");
    if (key) {
      img.onload = () => { img.hidden = false; show("np-note", false); };
      img.onerror = () => { img.hidden = true; show("np-note", true); };
      img.src = "/now-playing/artwork?v=" + encodeURIComponent(hashKey(key));
    } else {
      img.hidden = true;
      img.removeAttribute("src");
      show("np-note", true);
    }
  }
}
function hashKey(key) {
  let h = 2166136261;
  for (let i = 0; i < key.length; i++) h = Math.imul(h ^ key.charCodeAt(i), 16777619);
  return (h >>> 0).toString(36);
}
function media(command) {
  return () => act(async () => { await call("POST", "/media", { command }); });
}
$("key-previous").addEventListener("click", media("previous"));
$("key-next").addEventListener("click", media("next"));
$("key-toggle").addEventListener("click", media("toggle"));

// ---- the play queue --------------------------------------------------------------
export async function refreshQueue() {
  const shown = S.queue;
  let queue = null;
  try {
    queue = await call("GET", "/streaming/queue");
  } catch (e) {
    // A newer queue came meanwhile: this look's failure says nothing of it.
    if (S.queue !== shown) return;
    if (e.status !== 404) say(e.message);
  }
  takeQueue(queue, shown);
}
// A queue an answer gave, unless a newer one came while it was asked for: a look
// asked before an edit may be answered after the edit's own answer, and would draw
// the order the edit changed. `shown` is the queue shown when the request left; only
// a queue taken since is compared, so a daemon started again (its count from 0) is
// followed.
function takeQueue(queue, shown) {
  const since = S.queue !== shown && S.queue;
  if (since && queue && typeof queue.version === "number" && queue.version < S.queue.version) return;
  S.queue = queue;
  renderQueue();
}
export async function refreshPlaying() {
  try { S.playing = await call("GET", "/playing"); } catch (e) { S.playing = null; }
  renderQueue();
}
export function renderQueue() {
  const items = S.queue && Array.isArray(S.queue.items) ? S.queue.items : [];
  const current = S.queue ? S.queue.cursor : null;
  rebuild($("queue"), [items, current], () => fillQueue($("queue"), items, current));
  show("queue-empty", items.length === 0);
  show("queue-clear", items.length > 0);
  // The last change can be undone; a queue that stopped for other music resumes
  // at its current song.
  show("queue-undo", !!(S.queue && S.queue.undo));
  show("queue-resume", !!(S.queue && S.queue.paused && typeof current === "number" && items[current]));
}
function fillQueue(ul, items, current) {
  items.forEach((item, index) => {
    const li = el("li");
    const row = el("div", "row");
    const button = el("button", "item grow");
    button.setAttribute("aria-current", String(index === current));
    button.append(el("span", "check"));
    const words = el("span", "grow");
    words.append(el("div", "ellipsis", item.title || "Unknown title"));
    words.append(el("div", "sub ellipsis", [item.artist, item.album].filter(Boolean).join(" · ")));
    button.append(words);
    button.addEventListener("click", () => act(() => editQueue({ op: "jump", uid: item.uid })));
    row.append(button);
    // Only songs still to play can be moved or taken out; a song moves up to just
    // after the current one, and down past the song after it.
    const waiting = current === null || current === undefined || index > current;
    if (waiting) {
      const first = current === null || current === undefined ? 0 : current + 1;
      const name = item.title || "this song";
      if (index > first) {
        const up = el("button", "x", "↑");
        up.setAttribute("aria-label", "Move " + name + " up");
        const after = index - 2 >= 0 ? items[index - 2].uid : null;
        up.addEventListener("click", () => act(() => editQueue({ op: "move", uid: item.uid, after_uid: after })));
        row.append(up);
      }
      if (index + 1 < items.length) {
        const down = el("button", "x", "↓");
        down.setAttribute("aria-label", "Move " + name + " down");
        down.addEventListener("click", () => act(() => editQueue({ op: "move", uid: item.uid, after_uid: items[index + 1].uid })));
        row.append(down);
      }
      const remove = el("button", "x", "×");
      remove.setAttribute("aria-label", "Remove " + name);
      remove.addEventListener("click", () => act(() => editQueue({ op: "remove", uid: item.uid })));
      row.append(remove);
    }
    li.append(row);
    ul.append(li);
  });
}
// An edit of the queue, reported by the statistics' word for it.
async function editQueue(edit, word) {
  const shown = S.queue;
  const answer = await call("POST", "/streaming/queue", edit);
  report("phone_queue_edit", { op: word || edit.op });
  if (answer && Array.isArray(answer.items)) takeQueue(answer, shown);
}
$("queue-clear").addEventListener("click", () => act(() => editQueue({ op: "clear" })));
$("queue-undo").addEventListener("click", () => act(() => {
  if (S.queue) return editQueue({ op: "undo", expected_version: S.queue.version }, "restore");
}));
$("queue-resume").addEventListener("click", () => act(() => {
  const current = S.queue && typeof S.queue.cursor === "number" ? S.queue.items[S.queue.cursor] : null;
  if (current) return editQueue({ op: "jump", uid: current.uid }, "resume");
}));
