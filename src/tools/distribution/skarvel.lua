-- Profil tilemaker du fond aéronautique : étiquettes OpenStreetMap → couches du schéma lu par le
-- style (earth, water, landuse, landcover, roads, boundaries, places, pois), avec kind,
-- kind_detail, name, population_rank et min_zoom. Le zoom d'apparition de chaque objet est
-- décidé ici, une seule fois ; les noms sont gardés tels que les étiquettes les donnent
-- (name:fr d'abord, puis name).

node_keys = { "place", "aeroway", "natural" }

-- Rang de population : ville (11 et plus) dès 500 000 habitants, bourg (7 à 10) de 20 000 à
-- 500 000, village (moins de 7) en dessous. Sans population connue, celle que le type suppose.
local RANK_STEPS = { {1000000, 12}, {500000, 11}, {200000, 10}, {100000, 9}, {50000, 8}, {20000, 7}, {5000, 6}, {1000, 5}, {200, 4} }
local DEFAULT_POPULATION = { city = 100000, town = 20000, village = 1000, hamlet = 100 }
local PLACE_MIN_ZOOM = { city = 6, town = 6, village = 9, hamlet = 10 }

local function population_rank(population)
  for _, step in ipairs(RANK_STEPS) do
    if population >= step[1] then return step[2] end
  end
  return 3
end

local function set_name(obj)
  local name = obj:Find("name:fr")
  if name == "" then name = obj:Find("name") end
  if name ~= "" then obj:Attribute("name", name) end
  return name
end

-- Fond mondial (zooms 0 à 5, SKARVEL_FOND_MONDIAL posé par « skarvel-distribution world ») :
-- seules les villes de 500 000 habitants et plus (dès le zoom 3, comme le style les dessine) et
-- les autoroutes et voies rapides (dès le zoom 4) s'y ajoutent aux frontières et aux noms des mers.
local world_base = os.getenv("SKARVEL_FOND_MONDIAL") == "1"
local WORLD_CITY_RANK, WORLD_CITY_ZOOM = 11, 3
local WORLD_ROAD_ZOOM = { motorway = 4, trunk = 4 }

function init_function() end
function exit_function() end

function node_function(node)
  local place = node:Find("place")
  if PLACE_MIN_ZOOM[place] then
    local population = tonumber(node:Find("population")) or DEFAULT_POPULATION[place]
    local rank = population_rank(population)
    -- Un bourg peuplé comme un village s'affiche avec les villages.
    local mz = PLACE_MIN_ZOOM[place]
    if rank >= 7 then mz = 6 elseif mz < 9 then mz = 9 end
    if world_base then
      if rank < WORLD_CITY_RANK then return end
      mz = WORLD_CITY_ZOOM
    end
    node:Layer("places", false)
    node:Attribute("kind", "locality")
    node:Attribute("kind_detail", place)
    set_name(node)
    node:AttributeNumeric("population", population)
    node:AttributeNumeric("population_rank", rank)
    node:AttributeNumeric("min_zoom", mz)
    node:MinZoom(mz)
    return
  end
  if place == "sea" or place == "ocean" or node:Find("natural") == "bay" or node:Find("natural") == "strait" then
    node:Layer("water", false)
    node:Attribute("kind", place ~= "" and place or node:Find("natural"))
    set_name(node)
    node:AttributeNumeric("min_zoom", 6)
    return
  end
  if node:Find("aeroway") == "aerodrome" then
    node:Layer("pois", false)
    node:Attribute("kind", "aerodrome")
    set_name(node)
    node:AttributeNumeric("min_zoom", 8)
    node:MinZoom(8)
  end
end

-- Routes : motorway à tertiary ; kind comme le schéma (highway, major_road, minor_road).
local ROAD_KIND = {
  motorway = "highway", motorway_link = "highway", trunk = "highway", trunk_link = "highway",
  primary = "major_road", primary_link = "major_road", secondary = "major_road", secondary_link = "major_road",
  tertiary = "minor_road", tertiary_link = "minor_road",
}
local ROAD_MIN_ZOOM = {
  motorway = 6, trunk = 6, primary = 7, secondary = 9, tertiary = 10,
  motorway_link = 9, trunk_link = 9, primary_link = 10, secondary_link = 11, tertiary_link = 11,
}
local WATERWAY_MIN_ZOOM = { river = 6, canal = 8, stream = 11 }
local URBAN = { residential = true, commercial = true, industrial = true, retail = true }
local WOOD = { forest = "forest", wood = "wood" }
local PARK = { national_park = true, protected_area = true, nature_reserve = true, park = true }

function relation_scan_function(relation)
  if relation:Find("type") == "boundary" and relation:Find("boundary") == "administrative" then
    relation:Accept()
  end
end

-- Zoom d'apparition d'une surface selon son aire (m²) : les grandes dès 6, les petites plus tard.
local function area_min_zoom(way)
  local a = way:Area()
  if a > 20000000 then return 6 elseif a > 2000000 then return 8 elseif a > 200000 then return 10 end
  return 11
end

local function boundary_level(way)
  local level = tonumber(way:Find("admin_level"))
  while true do
    local rel = way:NextRelation()
    if not rel then break end
    local l = tonumber(way:FindInRelation("admin_level"))
    if l and (not level or l < level) then level = l end
  end
  return level
end

function way_function(way)
  local closed = way:IsClosed()
  local highway = way:Find("highway")
  local waterway = way:Find("waterway")
  local natural = way:Find("natural")
  local landuse = way:Find("landuse")
  local aeroway = way:Find("aeroway")
  local leisure = way:Find("leisure")
  local boundary = way:Find("boundary")
  local is_area = closed or way:Find("type") == "multipolygon"

  local road_zoom = ROAD_MIN_ZOOM[highway]
  if world_base then road_zoom = WORLD_ROAD_ZOOM[highway] end
  if road_zoom then
    way:Layer("roads", false)
    way:Attribute("kind", ROAD_KIND[highway])
    way:Attribute("kind_detail", highway)
    set_name(way)
    local ref = way:Find("ref")
    if ref ~= "" then way:Attribute("ref", ref) end
    way:AttributeNumeric("min_zoom", road_zoom)
    way:MinZoom(road_zoom)
  end

  if aeroway == "runway" and not closed then
    way:Layer("roads", false)
    way:Attribute("kind", "aeroway")
    way:Attribute("kind_detail", "runway")
    way:AttributeNumeric("min_zoom", 9)
    way:MinZoom(9)
  end

  if WATERWAY_MIN_ZOOM[waterway] then
    way:Layer("water", false)
    way:Attribute("kind", waterway)
    set_name(way)
    way:AttributeNumeric("min_zoom", WATERWAY_MIN_ZOOM[waterway])
    way:MinZoom(WATERWAY_MIN_ZOOM[waterway])
  end

  if is_area and (natural == "water" or landuse == "reservoir" or landuse == "basin" or waterway == "riverbank") then
    local detail = way:Find("water")
    if detail == "" then detail = landuse ~= "" and landuse or "lake" end
    local mz = area_min_zoom(way)
    way:Layer("water", true)
    way:Attribute("kind", "water")
    way:Attribute("kind_detail", detail)
    way:AttributeNumeric("min_zoom", mz)
    way:MinZoom(mz)
    if set_name(way) ~= "" then
      way:LayerAsCentroid("water")
      way:Attribute("kind", "water")
      way:Attribute("kind_detail", detail)
      set_name(way)
      way:AttributeNumeric("min_zoom", mz)
      way:MinZoom(mz)
    end
  end

  if is_area then
    local kind = nil
    if WOOD[landuse] then kind = WOOD[landuse] elseif WOOD[natural] then kind = WOOD[natural]
    elseif natural == "glacier" then kind = "glacier"
    elseif URBAN[landuse] then kind = landuse
    elseif aeroway == "aerodrome" then kind = "aerodrome"
    elseif aeroway == "runway" or aeroway == "taxiway" then kind = aeroway
    elseif PARK[boundary] or PARK[leisure] then kind = PARK[boundary] and boundary or leisure
    end
    if kind then
      local mz = area_min_zoom(way)
      if kind == "aerodrome" then mz = math.min(mz, 9) end
      way:Layer("landuse", true)
      way:Attribute("kind", kind)
      way:AttributeNumeric("min_zoom", mz)
      way:MinZoom(mz)
    end
    if natural == "scrub" then
      way:Layer("landcover", true)
      way:Attribute("kind", "scrub")
      way:MinZoom(area_min_zoom(way))
    end
    if aeroway == "aerodrome" then
      way:LayerAsCentroid("pois")
      way:Attribute("kind", "aerodrome")
      set_name(way)
      way:AttributeNumeric("min_zoom", 8)
      way:MinZoom(8)
    end
  end

  do
    local level = boundary_level(way)
    if level and level <= 4 and (boundary == "administrative" or boundary == "") then
      way:Layer("boundaries", false)
      way:Attribute("kind", level <= 2 and "country" or "region")
      way:AttributeNumeric("kind_detail", level)
      way:AttributeNumeric("min_zoom", level <= 2 and 0 or 6)
      way:MinZoom(level <= 2 and 0 or 6)
    end
  end
end

-- Attributs des couches lues d'un fichier de formes (terres émergées → earth).
function attribute_function(attr, layer)
  if layer == "earth" then return { kind = "earth" } end
  return {}
end
