// Display rows of a plan's steps. A theme with hundreds of icons has two file
// steps per icon; long runs of them fold into one row so the drawer stays
// short. The plan itself is untouched: the run and undo still go step by step.

const GROUP_MIN = 16;

const FILE_OPS = new Set(["download", "place_file"]);

const GROUP_DETAIL =
  "Fetched several at a time from the official source, each checked on its own, " +
  "then written one by one. Every file is a step in the journal.";

function bytesOf(step) {
  const bytes = Number(step.bytes);
  return Number.isFinite(bytes) ? bytes : 0;
}

function singleRow(step) {
  return {
    op: step.op ?? "",
    label: step.label ?? "",
    detail: step.detail ?? "",
    host: step.host ?? "",
    bytes: bytesOf(step),
    count: 1,
  };
}

function groupRow(run) {
  const places = run.filter((step) => step.op === "place_file").length;
  const hosts = [];
  for (const step of run) if (step.host && !hosts.includes(step.host)) hosts.push(step.host);
  return {
    op: "download",
    label: `Download and place ${places} ${places === 1 ? "file" : "files"}`,
    detail: GROUP_DETAIL,
    host: hosts.join(", "),
    bytes: run.reduce((sum, step) => sum + bytesOf(step), 0),
    count: run.length,
  };
}

function groupSteps(steps) {
  const list = Array.isArray(steps) ? steps : [];
  const rows = [];
  let at = 0;
  while (at < list.length) {
    let end = at;
    while (end < list.length && FILE_OPS.has(list[end]?.op)) end += 1;
    if (end - at >= GROUP_MIN) {
      rows.push(groupRow(list.slice(at, end)));
      at = end;
    } else {
      rows.push(singleRow(list[at] ?? {}));
      at += 1;
    }
  }
  return rows;
}

export { GROUP_MIN, groupSteps };
