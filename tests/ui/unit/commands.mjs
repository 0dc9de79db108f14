// The command names of the native side, in the order of its command table,
// read from the table itself: `lvkw_cmd --commands` (the program's path in
// LVKW_CMD) prints it as JSON. Shared data for the unit tests of the bridge
// module and of the preview backend; not a test file itself.
import { execFileSync } from "node:child_process";

function readTable() {
  const driver = process.env.LVKW_CMD;
  if (!driver) throw new Error("LVKW_CMD is not set: the path of the lvkw_cmd program");
  return JSON.parse(execFileSync(driver, ["--commands"], { encoding: "utf8" }));
}

const COMMANDS = Object.freeze(readTable().map((row) => row.name));

export { COMMANDS };
