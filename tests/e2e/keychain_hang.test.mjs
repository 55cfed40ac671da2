// ctest: RESOURCE_LOCK port-7100
// The keychain-hang table (keychain-table.mjs) with the keyring daemon
// itself stopped (SIGSTOP) and resumed (SIGCONT): past the program's own
// give-up bound, and short of it.
import { MODES, keychainTable } from './keychain-table.mjs';

keychainTable([MODES.stoppedPast, MODES.stoppedShort]);
