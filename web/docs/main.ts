// Entry of the library page script.
import { DocsPage } from './page';

void new DocsPage(document).start();
