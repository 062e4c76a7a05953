// Where the globe's marks go on screen, worked out in screen pixels and without the globe itself:
// places close together join into one numbered badge; a name is shown only beside a place drawn alone,
// and only where it covers no badge, no other point and no other name.
var QuorvaneLayout = (function () {
  'use strict';

  function overlaps(a, b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  }

  function square(x, y, size) { return { x: x - size / 2, y: y - size / 2, w: size, h: size }; }

  function grow(r, by) { return { x: r.x - by, y: r.y - by, w: r.w + 2 * by, h: r.h + 2 * by }; }

  // places: [{x, y, width}] in screen pixels, width being the name's drawn width; earlier places win
  // a contested spot. options: range (places this close on both axes join), pointSize, badgeSize(count),
  // labelX (the name's left edge from its point), labelHeight, gap (free pixels around every mark).
  // Returns groups [{members, x, y, size}], alone (indices drawn as points) and named (the alone ones
  // with their name shown, each with its rectangle in labels).
  function arrange(places, options) {
    var o = options, n = places.length;
    var group = new Array(n);  // the index of a place's group, or -1 when drawn alone
    var groups = [];
    var cells = {};
    function cellKey(cx, cy) { return cx + ':' + cy; }
    for (var i = 0; i < n; ++i) {
      group[i] = -1;
      var key = cellKey(Math.floor(places[i].x / o.range), Math.floor(places[i].y / o.range));
      (cells[key] = cells[key] || []).push(i);
    }

    // First pass: every place not yet taken gathers the free places within range of it.
    for (i = 0; i < n; ++i) {
      if (group[i] !== -1) continue;
      var p = places[i], members = [i];
      var cx = Math.floor(p.x / o.range), cy = Math.floor(p.y / o.range);
      for (var dx = -1; dx <= 1; ++dx)
        for (var dy = -1; dy <= 1; ++dy) {
          var cell = cells[cellKey(cx + dx, cy + dy)];
          if (!cell) continue;
          for (var c = 0; c < cell.length; ++c) {
            var j = cell[c];
            if (j === i || group[j] !== -1) continue;
            if (Math.abs(places[j].x - p.x) <= o.range && Math.abs(places[j].y - p.y) <= o.range) members.push(j);
          }
        }
      if (members.length < 2) continue;
      for (c = 0; c < members.length; ++c) group[members[c]] = groups.length;
      groups.push({ members: members });
    }

    function place(g) {
      var sx = 0, sy = 0;
      for (var k = 0; k < g.members.length; ++k) { sx += places[g.members[k]].x; sy += places[g.members[k]].y; }
      g.x = sx / g.members.length;
      g.y = sy / g.members.length;
      g.size = o.badgeSize(g.members.length);
      g.rect = grow(square(g.x, g.y, g.size), o.gap);
    }
    groups.forEach(place);

    // Then badges that touch merge, and a lone point under a badge joins it, round after round until
    // nothing touches: a round that changes anything removes a mark, so this ends.
    for (var changed = true; changed;) {
      changed = false;
      for (var a = 0; a < groups.length; ++a) {
        if (groups[a].gone) continue;
        for (var b = a + 1; b < groups.length; ++b) {
          if (groups[b].gone || !overlaps(groups[a].rect, groups[b].rect)) continue;
          groups[a].members = groups[a].members.concat(groups[b].members);
          groups[b].gone = true;
          place(groups[a]);
          changed = true;
        }
      }
      groups = groups.filter(function (g) { return !g.gone; });
      groups.forEach(function (g, k) { g.members.forEach(function (m) { group[m] = k; }); });
      for (i = 0; i < n; ++i) {
        if (group[i] !== -1) continue;
        var dot = square(places[i].x, places[i].y, o.pointSize);
        for (a = 0; a < groups.length; ++a) {
          if (!overlaps(dot, groups[a].rect)) continue;
          groups[a].members.push(i);
          group[i] = a;
          place(groups[a]);
          changed = true;
          break;
        }
      }
    }

    var alone = [], obstacles = [];
    groups.forEach(function (g) { obstacles.push(g.rect); });
    for (i = 0; i < n; ++i) {
      if (group[i] !== -1) continue;
      alone.push(i);
      obstacles.push({ owner: i, rect: grow(square(places[i].x, places[i].y, o.pointSize), o.gap) });
    }

    var named = [], labels = [];
    alone.forEach(function (k) {
      var q = places[k];
      var rect = grow({ x: q.x + o.labelX, y: q.y - o.labelHeight / 2, w: q.width, h: o.labelHeight }, o.gap);
      for (var t = 0; t < obstacles.length; ++t) {
        var ob = obstacles[t];
        if (ob.owner === k) continue;
        if (overlaps(rect, ob.rect || ob)) return;
      }
      for (t = 0; t < labels.length; ++t) if (overlaps(rect, labels[t])) return;
      named.push(k);
      labels.push(rect);
    });

    return {
      groups: groups.map(function (g) { return { members: g.members, x: g.x, y: g.y, size: g.size, rect: g.rect }; }),
      alone: alone,
      named: named,
      labels: labels
    };
  }

  return { arrange: arrange, overlaps: overlaps };
})();
