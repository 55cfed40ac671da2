// The pop-out window's page.
export {};
