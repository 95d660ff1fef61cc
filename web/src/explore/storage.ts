// The keys under which Explore keeps what it holds on the device.
import { versionedKey } from '../device-storage';

export const PERSONAL_STEP_KEY = versionedKey('lumetra-matrix-personal-action', 1);
export const NEXT_MOVE_KEY = versionedKey('lumetra-matrix-next-move', 1);
export const DRAFT_KEY = versionedKey('lumetra-matrix-draft', 1);
export const LAST_DRAFT_KEY = versionedKey('lumetra-matrix-last-draft', 1);
/** What was typed into the request composer and not yet copied or saved. */
export const COMPOSER_TEXT_KEY = versionedKey('lumetra-matrix-composer', 1);
export const LAST_IMAGE_RUN_KEY = versionedKey('lumetra-last-image-run', 1);
export const FINDINGS_KEY_PREFIX = `${versionedKey('lumetra-exploration-findings', 1)}:`;
