// The Explore view's pages: the frame's view draws through ExploreView; renderExplore draws the home page afresh.
import './explore.css';
import { ExploreView } from './home';
import type { ExploreContext } from './types';

export { ExploreView } from './home';
export type { ExploreContext, ExploreSource } from './types';

/** Draws the home page afresh; only device storage carries anything over from an earlier draw. */
export function renderExplore(container: HTMLElement, context: ExploreContext): void {
    new ExploreView(container, context).home();
}
