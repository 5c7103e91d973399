<?xml version="1.0" encoding="utf-8"?>
<body xmlns="http://www.w3.org/1999/xhtml">
  <div>968ae4ea6033dfb8bcef3b2a</div>
</body>
