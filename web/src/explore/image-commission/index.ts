// The image commission: its run model and its pages.
export {
    IMAGE_COMMAND,
    IMAGE_SCHEMA,
    IMAGE_TEXTS,
    MAX_REFERENCE_BYTES,
    SAVE_IMAGE_COMMAND,
    FIRST_RUN_CHECK_MS,
    LONGEST_RUN_CHECK_MS,
    attachmentProblem,
    type Schedule,
} from './run';
export { ImageCommissionPage, estimateLine, reviewLine, showImageCommission } from './pages';
