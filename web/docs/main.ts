// Entry of the library page script.
import { wrapTab } from '../src/focus-keeper';
import { DocsPage } from './page';

wrapTab(document, document.body);
void new DocsPage(document).start();
