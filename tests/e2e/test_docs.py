"""The README and the pages of docs/: every page is one link away from the
README, and every link between them reaches a file and, where it names
one, a heading of that file."""
import os
import re
import unittest

SOURCE = os.environ["SNEMKO_SOURCE_DIR"]
LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#+ (.*)$", re.M)


def anchor(heading):
    """The anchor a Markdown renderer gives a heading: lower case, without
    punctuation but "-", blanks as "-"."""
    return re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def pages():
    docs = os.path.join(SOURCE, "docs")
    return [os.path.join(SOURCE, "README.md")] + sorted(
        os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))


class Links(unittest.TestCase):
    def test_every_page_is_linked_from_the_readme(self):
        readme = read(os.path.join(SOURCE, "README.md"))
        linked = {l.split("#")[0] for l in LINK.findall(readme)}
        for page in pages()[1:]:
            with self.subTest(page=os.path.basename(page)):
                self.assertIn(os.path.relpath(page, SOURCE), linked)

    def test_every_link_reaches_its_file_and_heading(self):
        for page in pages():
            text = read(page)
            for target in LINK.findall(text):
                if re.match(r"^[a-z]+:", target):
                    continue  # an address elsewhere, not checked here
                with self.subTest(page=os.path.relpath(page, SOURCE), link=target):
                    path, _, name = target.partition("#")
                    linked = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                    self.assertTrue(os.path.exists(linked), linked)
                    if name:
                        headings = {anchor(h) for h in HEADING.findall(read(linked))}
                        self.assertIn(name, headings)


if __name__ == "__main__":
    unittest.main()
