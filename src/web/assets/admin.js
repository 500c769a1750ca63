// The panel's dialog and what an admin edits through it: salvos, preset renames and deletes, port
// names and output locks. Loaded before app.js, whose state and helpers these use when called.

// The page's own dialog: a title, a line of text, a name field unless `value` is left out, and
// two buttons. `act(name)` does the work and gives back a refusal to show in the dialog, which
// then stays open for another try, or nothing to close it. It never blocks the page: the live
// channel goes on drawing behind it.
let dialogAct = null;

function openDialog({ title, text, value, ok, danger, act }) {
  $("ask-title").textContent = title;
  $("ask-text").textContent = text;
  const field = $("ask-name");
  field.hidden = value === undefined;
  field.value = value || "";
  $("ask-error").textContent = "";
  $("ask-ok").textContent = ok;
  $("ask-ok").classList.toggle("danger", !!danger);
  $("ask-ok").disabled = false;
  dialogAct = act;
  $("ask").showModal();
  if (!field.hidden) field.focus();
}

async function submitDialog(event) {
  event.preventDefault();
  const act = dialogAct;
  if (!act || $("ask-ok").disabled) return;
  $("ask-ok").disabled = true; // one request per press, however fast the taps come
  let problem;
  try { problem = await act($("ask-name").value); } finally { $("ask-ok").disabled = false; }
  if (dialogAct !== act) return; // cancelled meanwhile
  if (problem) { $("ask-error").textContent = problem; return; }
  $("ask").close();
}

// What "save as preset" keeps: the routes preselected for a take when there are any, otherwise
// every output of the shown routing whose input is known.
function salvoRoutes() {
  if (takeMode && chosen.size > 0)
    return { preselected: true,
             routes: Array.from(chosen, ([output, input]) => ({ output, input })) };
  const entries = shownEntries(), routes = [];
  for (let o = 1; o <= state.outputs; o++) {
    const input = entries[o - 1] || 0;
    if (input >= 1 && input <= state.inputs) routes.push({ output: o, input });
  }
  return { preselected: false, routes };
}

function saveSalvo() {
  // A preset is switched as a port list, and a port list has no form for VGA alone.
  if (mode === "vga") { say(T.salvoVga, true); return; }
  const { preselected, routes } = salvoRoutes();
  if (routes.length === 0) { say(T.salvoNothing, true); return; }
  const salvoMode = mode;
  openDialog({
    title: T.salvoTitle, value: "", ok: T.save,
    text: fill(preselected ? T.salvoChosen : T.salvoShown,
               { n: routes.length, m: modeWord(salvoMode) }),
    act: async (name) => {
      const result = await post("/api/presets/add", { name, routes, mode: salvoMode });
      if (!result.ok) return result.reason;
      say(fill(T.salvoSaved, { n: name.trim() }));
      return null;
    }
  });
}

function presetLabel(index) {
  return state.presets[index - 1].name || "#" + index;
}

// A rename or a delete of the entry the page shows at `index`. When the file no longer has that
// entry there, the dialog's question is void: it closes, and the page says why and shows the list
// as it is now.
async function editPreset(path, body, done) {
  const result = await post(path, body);
  if (result.ok) { say(done()); return null; }
  if (result.status !== 409) return result.reason;
  say(fill(T.notDone, { r: result.reason }), true);
  await refreshState();
  return null;
}

function renamePreset(index) {
  const seen = state.presets[index - 1].name;
  openDialog({
    title: T.renameTitle, text: presetLabel(index), value: seen, ok: T.save,
    act: (name) => editPreset("/api/presets/rename", { index, seen, name },
                              () => fill(T.renamed, { n: name.trim() }))
  });
}

function deletePreset(index) {
  const seen = state.presets[index - 1].name, label = presetLabel(index);
  openDialog({
    title: T.removeTitle, text: fill(T.removeText, { n: label }), ok: T.remove, danger: true,
    act: () => editPreset("/api/presets/delete", { index, seen },
                          () => fill(T.removed, { n: label }))
  });
}

function nameDialog(head) {
  const input = head.classList.contains("colhead");
  const port = Number(input ? head.dataset.input : head.dataset.output);
  const kind = input ? T.input : T.output;
  const names = input ? state.names.inputs : state.names.outputs;
  openDialog({
    title: fill(T.portTitle, { k: kind, p: port }), text: T.portText, value: names[port] || "",
    ok: T.save,
    act: async (name) => {
      const result = await post("/api/names", { kind: input ? "input" : "output", port, name });
      if (!result.ok) return result.reason;
      say(name.trim() ? fill(T.named, { k: kind, p: port, n: name.trim() })
                      : fill(T.unnamed, { k: kind, p: port }));
      return null;
    }
  });
}

async function toggleLock(output) {
  const lock = !locked.has(output);
  const result = await post("/api/locks", { output, locked: lock });
  if (!result.ok) { say(fill(T.notDone, { r: result.reason }), true); return; }
  say(fill(lock ? T.lockedNow : T.unlockedNow, { o: output }));
}

function setEditing(on) {
  editing = on && isAdmin();
  $("edit-mode").setAttribute("aria-pressed", String(editing));
  $("grid").classList.toggle("editing", editing);
  if (state) buildGrid(); // the rows gain or lose their lock toggles
  say(editing ? T.editHint : "");
}
