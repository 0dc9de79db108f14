// Resizable table columns.

// Watches the tables' column handles; installed once at start.
function initColumnResize() {}

export { initColumnResize };
