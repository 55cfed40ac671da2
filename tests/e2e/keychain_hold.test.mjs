// ctest: RESOURCE_LOCK port-7100
// The keychain-hang table (keychain-table.mjs) with tests/tools/slow_secrets
// holding the keychain's writes and removals (and reads, for the start):
// past a give-up bound the test build shortens, and short of the real one.
import { MODES, keychainTable } from './keychain-table.mjs';

keychainTable([MODES.heldPast, MODES.heldShort]);
