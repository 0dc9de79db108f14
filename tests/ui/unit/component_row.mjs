// A component row with every key the overview writes, for the unit tests of
// the pages; not a test file itself.
function componentRow(id, fields = {}) {
  return {
    id, name: id, kind: "extension", category: null, group: null, groupTitle: null, description: null,
    installed: null, online: "1.0", status: "not_installed", pinned: false, essential: false, lumivester: false,
    owner: null, changelog: null, time: null, targets: [], sourceHost: null, homepage: null, requires: [],
    missingFiles: false, thirdParty: false, ...fields,
  };
}

export { componentRow };
